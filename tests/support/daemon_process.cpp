/*
 * Drives a norvalen process for tests. writeConfig picks a free port and writes the configuration
 * into the private directory, and start builds its argument list from it and waits on stdout for
 * the ready line. restart reuses those saved arguments once the old process has ended, and the
 * destructor sends SIGTERM to a process still running. A wrapper set by runUnder is put in front
 * of the daemon's path at every later start.
 */
#include "support/daemon_process.h"

#include <signal.h>

#include <chrono>

#include "support/tcp_client.h"
#include "util/json_value.h"

namespace {
const char* const kReadyLine = "Сервер инициализирован и готов к принятию соединений на порту ";
}

NorvalenDaemon::~NorvalenDaemon() {
  if (process_->pid() > 0 && process_->running()) {
    process_->kill(SIGTERM);
    process_->wait(std::chrono::seconds(5));
  }
}

std::string NorvalenDaemon::writeConfig(const std::string& url, const Json::Value& extra) {
  port_ = FindFreeTcpPort();
  Json::Value conf(Json::objectValue);
  if (!url.empty()) conf["ConnectionString"] = url;
  conf["DbPath"] = dir_.path();
  conf["LogPath"] = dir_.path();
  conf["RunPath"] = dir_.path();
  conf["Port"] = port_;
  conf["ConnectTimeout"] = 5;
  conf["SendRecvTimeout"] = 5;
  if (extra.isObject()) {
    for (const std::string& key : extra.getMemberNames()) conf[key] = extra[key];
  }
  // When extra replaced "Port" with an int, port_ follows it so that port() names where the daemon
  // listens; a value that is not an int leaves the free port chosen above.
  if (conf["Port"].isInt()) port_ = conf["Port"].asInt();
  configPath_ = dir_.writeFile("tavrel.conf", JsonOut(conf, true));
  return configPath_;
}

bool NorvalenDaemon::start(const std::string& url, const Json::Value& extra,
                           const std::vector<std::string>& args) {
  writeConfig(url, extra);
  args_ = {"-d", "-c", configPath_};
  args_.insert(args_.end(), args.begin(), args.end());
  if (!startProcess(args_)) return false;
  return process_->waitForStdout(kReadyLine, readyWait_);
}

bool NorvalenDaemon::restart(int signal) {
  process_->kill(signal);
  std::optional<ExitStatus> status = process_->wait(std::chrono::seconds(10));
  if (!status) return false;
  // A SIGKILL cannot end in a clean exit, so only the other signals demand status 0.
  if (signal != SIGKILL && !(*status == ExitStatus::Exited(0))) return false;
  process_.reset(new Process());
  if (!startProcess(args_)) return false;
  return process_->waitForStdout(kReadyLine, readyWait_);
}

bool NorvalenDaemon::launch(const std::vector<std::string>& args) { return startProcess(args); }

void NorvalenDaemon::runUnder(const std::vector<std::string>& wrapper,
                              std::chrono::milliseconds readyWait) {
  wrapper_ = wrapper;
  readyWait_ = readyWait;
}

bool NorvalenDaemon::startProcess(const std::vector<std::string>& args) {
  if (wrapper_.empty()) return process_->start(NORVALEN_BIN, args);
  // The wrapper's first element is the program and the rest are its arguments, then the daemon's
  // path and args: {valgrind, -q} runs valgrind -q NORVALEN_BIN -d -c <config> ...
  std::vector<std::string> all(wrapper_.begin() + 1, wrapper_.end());
  all.push_back(NORVALEN_BIN);
  all.insert(all.end(), args.begin(), args.end());
  return process_->start(wrapper_.front(), all);
}

std::string NorvalenDaemon::error() const {
  return "stdout:\n" + process_->stdoutText() + "\nstderr:\n" + process_->stderrText();
}

bool NorvalenDaemon::stop() {
  if (!process_->kill(SIGTERM)) return false;
  std::optional<ExitStatus> status = process_->wait(std::chrono::seconds(10));
  return status && *status == ExitStatus::Exited(0);
}
