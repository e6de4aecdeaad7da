#include "service/startup.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "interface/ws_transport.h"
#include "runner/runner.h"
#include "service/client_filter.h"
#include "service/daemon.h"
#include "service/link_warmer.h"
#include "service/options.h"
#include "service/paths.h"
#include "service/journal_watch.h"
#include "service/reply_writer.h"
#include "service/server.h"
#include "service/session.h"
#include "socket/socket.h"
#include "util/convert.h"
#include "util/text_field.h"

namespace {

const char* const kRuLocale = "ru_RU.UTF-8";

// Connections not yet accepted wait here. A queue as long as the session
// limit lets a burst of registers connect at once instead of each extra one
// waiting for TCP to try again a second later.
const int kListenBacklog = kMaxSessions;

// Numbers stay in the "C" conventions; character classification and
// messages follow the Russian locale the console texts are written in.
bool set_process_locale() {
  std::setlocale(LC_ALL, "C");
  if (std::setlocale(LC_CTYPE, kRuLocale) == nullptr) return false;
  std::setlocale(LC_MESSAGES, kRuLocale);
  return true;
}

// A start-up failure: written to both logs as the caller chooses, and handed
// to the launching process of a background start.
void report_failure(const std::string& text) { daemonStartFailed(text); }

// The name of user `uid`, or its number when it has none.
std::string user_name(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return n2str(static_cast<long>(uid));
}

// Started by root, the daemon refuses to create files in a directory of
// another user. The package's /var/opt/norvalen/db, log and run belong to
// the norvalen user, whom the service runs as; a start by root there would
// leave a journal, logs and a pid file owned by root, mode 0640, which the
// service could then neither write nor (for the journal) open, and it would
// stop at its next start. Refusing, rather than taking the directory
// owner's identity, keeps the process what its starter asked for: the
// daemon needs no privilege, and one that changed its user by itself would
// fail later and less clearly on what only root may read (a client key, a
// CA file). The service (User=norvalen) is never root and is not affected;
// root may still run it in directories of its own (a developer's ./var).
// Returns the refusal line, or "" when the start may go on. `files` are
// those the start may create; a directory that does not exist is left to
// the error of the step that uses it.
std::string foreign_directory_refusal(const std::vector<std::string>& files,
                                      const std::string& execfile) {
  if (geteuid() != 0) return "";
  for (const std::string& file : files) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string dir = slash == 0 ? "/" : file.substr(0, slash);
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid == 0) continue;
    const std::string owner = user_name(info.st_uid);
    return "Запуск от имени root отклонён: каталог " + dir + " принадлежит пользователю " + owner +
           ", созданные файлы были бы ему недоступны; запустите от его имени: runuser -u " +
           owner + " -- " + execfile + " <параметры>";
  }
  return "";
}

// Reads the configuration file into *conf. A file that does not read whole
// or holds no JSON object is refused, never used in part or replaced by the
// defaults: a key after a mistake may be the one that keeps the centre's
// certificate checked. Returns the refusal line, or "" when *conf is the
// file's object.
std::string configuration_refusal(const std::string& file, Json::Value* conf) {
  std::string errors;
  if (!readJsonConfFile(file.c_str(), *conf, &errors)) {
    return "Ошибка в файле конфигурации " + file + " : " + errors;
  }
  if (!conf->isObject()) return "Файл конфигурации " + file + " не содержит объекта JSON";
  return "";
}

std::string base_name(const char* execfile) {
  std::string word = execfile ? execfile : "";
  size_t slash = word.rfind('/');
  return slash == std::string::npos ? word : word.substr(slash + 1);
}

}  // namespace

uint16_t settlePort(uint16_t crmServPort, const Json::Value& conf) {
  if (crmServPort != 0) return crmServPort;
  std::string text = getConfVal("Port", conf, "");
  int port = 0;
  if (text.empty() || _stoi(text, &port, nullptr, 10) != 0) return 54122;
  // A "Port" that reads as no number ("abc", "") comes through the integer
  // key rule as 0; listening on an arbitrary port would hide the daemon from
  // every POS, so 0 means the standard port.
  uint16_t kept = static_cast<uint16_t>(port);
  return kept == 0 ? 54122 : kept;
}

namespace {

// A step's result when the start goes on; any other is the exit status the
// start ends with.
constexpr int kGoOn = -1;

// What the start has settled so far, handed from each step to the next.
struct Start {
  Start(int argc, char** argv)
      : argc(argc),
        argv(argv),
        execfile(argc > 0 ? argv[0] : "norvalen"),
        progname(base_name(execfile)) {}

  const int argc;
  char** const argv;
  const char* const execfile;
  const std::string progname;
  std::string cwd;  // the directory the process was started in
  StartOptions opts;
  bool wide = true;  // console lines in the wide form: in the foreground (-d)
  std::string configFile;  // "" when none is read
  // The configuration file's object; once the runner's files are named, with
  // the command line's values written over it.
  Json::Value conf{Json::objectValue};
  std::vector<std::string> warnings;  // for the error log, once it is open
  FilePaths paths;
  ListenerSettings listener;
  uint16_t port = 0;
  int stopBound = 0;  // seconds a stop waits for the operation that runs
  std::unique_ptr<TCPServerSocket> server;
};

using StartStep = int (*)(Start& start);

// Runs `steps` in order until one ends the start. Returns kGoOn, or the exit
// status of the step that ended it.
int run_steps(Start& start, std::initializer_list<StartStep> steps) {
  for (const StartStep step : steps) {
    const int status = step(start);
    if (status != kGoOn) return status;
  }
  return kGoOn;
}

// The locale and file mode of the process, and the directory it was
// started in.
int prepare_process(Start& start) {
  if (!set_process_locale()) {
    std::fprintf(stderr,
                 "%s : не установлена локаль %s; создайте её (locale-gen %s) и запустите снова\n",
                 start.progname.c_str(), kRuLocale, kRuLocale);
    return 1;
  }
  // Every file the service creates may hold card numbers.
  umask(kFileModeMask);

  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    int e = errno;
    wide_write(start.progname + " : Ошибка выполнения программы : error = " + n2str(e) + " : " +
                   std::strerror(e) + "\n",
               1);
    return e;
  }
  start.cwd = cwd;
  return kGoOn;
}

// The options; help and version end the start here, with status 0.
int read_command_line(Start& start) {
  StartOptions& opts = start.opts;
  if (parseOptions(start.argc, start.argv, &opts) != 0) return 1;
  if (opts.execState == EXEC_HELP) {
    usage(start.progname.c_str());
    return 0;
  }
  if (opts.execState == EXEC_VERSION) {
    version();
    return 0;
  }
  if (opts.p_opt_tls > 1) {
    wide_write("Неправильно заданы аргументы : используйте либо -t(--tls) либо -n (--notls)\n"
               "Для справки вызовите <" + start.progname + " -h|--help >\n",
               1);
    return 22;
  }
  start.wide = !opts.detach;
  return kGoOn;
}

// The configuration file: one given with -c that is not found leaves the
// defaults and a warning; one that does not read is refused.
int read_configuration(Start& start) {
  const OptText& given = start.opts.p_opt_config;
  start.configFile = findConfigFile(given.given, given.text);
  if (given.given && start.configFile.empty()) {
    start.warnings.push_back("Файл конфигурации " + given.text +
                             " не найден : используются значения по умолчанию");
  }
  if (start.configFile.empty()) return kGoOn;
  // Refused before anything starts (no fork yet): the starter, in the
  // foreground or launching a daemon, gets the line and status 1.
  const std::string refusal = configuration_refusal(start.configFile, &start.conf);
  if (refusal.empty()) return kGoOn;
  log(refusal, 1, start.wide);
  return 1;
}

// The paths of the files, and the refusal of a start by root in a
// directory of another user.
int settle_paths(Start& start) {
  // The daemon changes to "/" before it opens its files, so relative paths
  // are taken from the directory it was started in.
  start.paths = absolutePaths(derivePaths(start.progname, start.conf), start.cwd);
  // The journal and the journal's health always; the logs and the pid
  // file in daemon mode.
  std::vector<std::string> created = {start.paths.dbFile, start.paths.healthFile};
  if (start.opts.detach) {
    created.insert(created.end(), {start.paths.logFile, start.paths.errFile, start.paths.pidFile});
  }
  const std::string refusal = foreign_directory_refusal(created, start.execfile);
  if (refusal.empty()) return kGoOn;
  log(refusal, 1, start.wide);
  return 1;
}

// In daemon mode the process leaves its starter here and holds the pid
// file's lock from now on (daemon.h). The warnings kept so far go to the
// error log, which is open from here in either mode.
int enter_daemon_mode(Start& start) {
  log("Инициализация кассовой компоненты системы лояльности \"Tavrel\"", 0, start.wide);
  detach = start.opts.detach;
  if (detach) {
    const FilePaths& paths = start.paths;
    daemonize(paths.pidFile.c_str(), TextOrNull(paths.logFile), TextOrNull(paths.errFile),
              startupBoundSeconds(start.conf));
  }
  for (const std::string& warning : start.warnings) log(warning, 1, start.wide);
  return kGoOn;
}

// The runner's files, and the configuration it will start with: the file's,
// with the command line's values over it.
int prepare_runner(Start& start) {
  const FilePaths& paths = start.paths;
  pRun = &objRun;
  pRun->set_pid_file(TextOrNull(paths.pidFile));
  pRun->set_log_path(TextOrNull(paths.logDir));
  pRun->set_log_file(TextOrNull(paths.logFile));
  pRun->set_err_file(TextOrNull(paths.errFile));
  pRun->set_dbg_file(TextOrNull(paths.dbgFile));
  pRun->set_dbfile(TextOrNull(paths.dbFile));
  if (!start.configFile.empty()) {
    log("Используется файл конфигурации " + start.configFile, 0, start.wide);
  }
  applyOptions(start.opts, start.conf);
  return kGoOn;
}

// The port, its address and who may reach it.
int settle_listener(Start& start) {
  start.port = settlePort(start.opts.crmServPort, start.conf);
  // Who may reach the port is settled before the runner starts, so that a
  // value that cannot be read stops the start at once, and is never taken
  // to mean a port open wider than intended.
  std::string error;
  if (ReadListenerSettings(start.conf, &start.listener, &error) != 0) {
    log_both(error, start.wide);
    report_failure(error);
    return 1;
  }
  setClientFilter(start.listener.clients);
  return kGoOn;
}

// The stop signals and the thread that stops the service on them.
int prepare_stop(Start& start) {
  // Kept from before the first signal can come: a stop waits this long for
  // the operation that runs.
  start.stopBound = stopBoundSeconds(start.conf);
  installSignalHandlers();
  if (!startStopWatcher(start.stopBound)) {
    const std::string text = "Ошибка запуска потока остановки сервера";
    log_both(text, start.wide);
    report_failure(text);
    return 1;
  }
  log("Инициализация кассовой компоненты системы лояльности  \"Tavrel\"", 0, start.wide);
  return kGoOn;
}

// The runner's journal and centre settings, under the operation lock.
int init_runner(Start& start) {
  // Start-up uses the runner like a command does: a stop that arrives
  // meanwhile must not end it under start-up's feet.
  std::lock_guard<std::mutex> running(lock_conns);
  try {
    pRun->initFramework();
    pRun->InitTavrelCRM(start.conf);
  } catch (const tavrelException& e) {
    log_both(e.what(), start.wide);
    log("Завершение работы кассовой компоненты системы лояльности  \"Tavrel\"", 0, start.wide);
    report_failure(e.what());
    endRunner(pRun);
    return 1;
  }
  return kGoOn;
}

// A start that fails once the runner is up: said in both logs and to the
// starter, and the runner ended under the operation lock. Returns the exit
// status, 1.
int refuse_start(const Start& start, const std::string& text) {
  log_both(text, start.wide);
  report_failure(text);
  std::lock_guard<std::mutex> running(lock_conns);
  endRunner(pRun);
  return 1;
}

// The threads that work beside the sessions: the journal's kept replies,
// the centre connection's warm-up, the journal's health.
int start_background_threads(Start& start) {
  if (!startReplyWriter(pRun)) {
    return refuse_start(start, "Ошибка запуска потока записи ответов в журнал");
  }
  if (!startLinkWarmer(pRun)) {
    return refuse_start(start, "Ошибка запуска потока прогрева соединения с процессингом");
  }
  if (!startJournalWatch(start.paths.dbFile, start.paths.healthFile)) {
    return refuse_start(start, "Ошибка запуска потока проверки журнала");
  }
  return kGoOn;
}

// The listening socket of the POS port.
int open_listener(Start& start) {
  const std::string& address = start.listener.address;
  try {
    start.server.reset(new TCPServerSocket(address, start.port, kListenBacklog));
  } catch (const SocketException& e) {
    const std::string where = address.empty() ? "" : " : адрес " + address;
    return refuse_start(start, std::string(e.what()) + where + " : порт " +
                                   n2str(static_cast<int>(start.port)));
  }
  return kGoOn;
}

// What the service serves, in the log, and to the starter: ready.
int announce_ready(Start& start) {
  const ListenerSettings& listener = start.listener;
  log("Подключения POS принимаются " +
          (listener.address.empty() ? std::string("на всех адресах IPv4")
                                    : "на адресе " + listener.address) +
          (listener.clients.restricted()
               ? ", только от клиентов AllowedClients: " + listener.clients.text()
               : std::string(", от любых клиентов")),
      0, start.wide);
  log("Остановка ждёт текущую операцию не дольше " + n2str(start.stopBound) + " с", 0, start.wide);
  log("Сервер инициализирован и готов к принятию соединений на порту " +
          n2str(static_cast<int>(start.port)),
      0, start.wide);
  daemonReady();
  return kGoOn;
}

// Hands each connection to a session until a stop signal comes.
void accept_connections(const Start& start) {
  while (force_exit == 0) {
    try {
      admitClient(start.server->accept());
    } catch (const SocketException& e) {
      if (force_exit != 0) break;
      log_both(e.what(), start.wide);
    }
  }
}

// The stop, once the accept loop has ended. Returns the exit status, 0.
int stop(Start& start) {
  // A stop signal ended the loop: the stop itself may already be under way
  // on the watcher thread, and stopService lets only one of them run it.
  if (force_exit != 0) stopService(start.stopBound);
  start.server.reset();
  endRunner(pRun);
  return 0;
}

}  // namespace

int serviceMain(int argc, char** argv) {
  Start start(argc, argv);
  int status = run_steps(start, {prepare_process, read_command_line, read_configuration,
                                 settle_paths, enter_daemon_mode, prepare_runner,
                                 settle_listener, prepare_stop});
  if (status != kGoOn) return status;
  // Held to the end: a stop ends the process without unwinding this frame.
  const CurlGlobal curlGlobal;
  status = run_steps(start, {init_runner, start_background_threads, open_listener, announce_ready});
  if (status != kGoOn) return status;
  accept_connections(start);
  return stop(start);
}
