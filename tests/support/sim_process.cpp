/*
 * Runs the tavrel-sim binary as a child process, with a temporary directory for its script and
 * request record. It learns the port from the first stdout line and talks to the /_sim/ endpoints
 * through a fresh httplib client for each call. stop() ends the process, using SIGKILL as a
 * fallback, and the destructor calls stop() only when it has not already run.
 */
#include "support/sim_process.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <httplib.h>

#include "util/json_value.h"

namespace {

const char kListening[] = "tavrel-sim listening on ";

}  // namespace

TavrelSim::~TavrelSim() {
  if (!stopped_ && process_.pid() > 0) stop();
}

bool TavrelSim::start(const std::string& script, const std::vector<std::string>& extraArgs) {
  // Port 0 leaves the choice of a free port to the simulator, which reports it on its first stdout
  // line.
  std::vector<std::string> args = {"--port", "0", "--record", recordPath()};
  if (!script.empty()) {
    std::string path = dir_.writeFile("script.json", script);
    if (path.empty()) {
      error_ = "cannot write the script file";
      return false;
    }
    args.push_back("--script");
    args.push_back(path);
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (std::find(extraArgs.begin(), extraArgs.end(), "--cert") != extraArgs.end()) scheme_ = "https";

  if (!process_.start(TAVREL_SIM_BIN, args)) {
    error_ = process_.error();
    return false;
  }
  if (!process_.waitForStdout("\n", std::chrono::seconds(10))) {
    error_ = "tavrel-sim did not start: " + process_.stderrText();
    return false;
  }
  std::string out = process_.stdoutText();
  size_t at = out.find(kListening);
  // The last colon before the first newline comes just before the port: for a first line ending in
  // ":41235", atoi reads 41235. A port that fails to parse returns false without setting error().
  size_t colon = out.rfind(':', out.find('\n'));
  if (at == std::string::npos || colon == std::string::npos) {
    error_ = "unexpected first line: " + out;
    return false;
  }
  port_ = std::atoi(out.c_str() + colon + 1);
  return port_ > 0;
}

std::string TavrelSim::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool TavrelSim::control(const char* method, const std::string& path, const std::string& body,
                        std::string* answer) const {
  httplib::Client client(url(""));
  // Certificate checks are off so the same client works when the simulator serves a test
  // certificate over https.
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  httplib::Result res = std::string(method) == "GET"
                            ? client.Get(path.c_str())
                            : client.Post(path.c_str(), body, "application/json");
  if (!res) return false;
  if (answer != nullptr) *answer = res->body;
  // The body is handed back whenever any response came, even when its status is not 200.
  return res->status == 200;
}

bool TavrelSim::setAnswer(const std::string& answerJson) {
  return control("POST", "/_sim/answer", answerJson, nullptr);
}

bool TavrelSim::setAnswer(const Json::Value& answer) { return setAnswer(JsonOut(answer, false)); }

bool TavrelSim::reset() { return control("POST", "/_sim/reset", "", nullptr); }

Json::Value TavrelSim::requests() const { return controlJson("/_sim/requests"); }

std::vector<Json::Value> TavrelSim::bodiesOf(const std::string& root) const {
  std::vector<Json::Value> bodies;
  Json::Value all = requests();
  for (const Json::Value& rec : all) {
    if (rec["root"].asString() != root) continue;
    Json::Value body;
    // Records whose body is not JSON are skipped.
    if (JsonParse(rec["body"].asString(), body)) bodies.push_back(body);
  }
  return bodies;
}

Json::Value TavrelSim::stats() const { return controlJson("/_sim/stats"); }

Json::Value TavrelSim::cards() const { return controlJson("/_sim/cards"); }

Json::Value TavrelSim::controlJson(const std::string& path) const {
  std::string text;
  Json::Value value;
  if (!control("GET", path, "", &text) || !JsonParse(text, value)) return Json::Value();
  return value;
}

bool TavrelSim::stop() {
  // This is set first so the destructor does not stop the process again, even after a failed stop.
  stopped_ = true;
  if (process_.pid() <= 0) return false;
  process_.kill(SIGTERM);
  std::optional<ExitStatus> status = process_.wait(std::chrono::seconds(10));
  if (!status) {
    process_.kill(SIGKILL);
    process_.wait(std::chrono::seconds(5));
    return false;
  }
  return *status == ExitStatus::Exited(0);
}
