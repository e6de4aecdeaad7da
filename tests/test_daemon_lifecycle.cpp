// Start-up against a centre that answers, refuses or is away; daemon mode
// with its pid file; the stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"
#include "support/json_text.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Signal 0 sends nothing and only asks whether the pid exists and may be signalled. The pid > 0
// guard matters because kill treats 0 and negative pids as process groups, and -1 is the value an
// unread pid keeps in these tests.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Polls every 20 ms until the deadline, then checks once more after it. A condition that turns
// true during the last sleep therefore still counts; a 10 s timeout gives roughly 500 polls.
bool waitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return condition();
}

// The simulator answers the start-up Connect with err "7". The test expects the daemon to report
// the link itself as connected, yet still start in OFFLINE mode because the centre refused.
TEST(StartUp, CentreThatRefusesStartsOfflineButConnected) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start(R"({"root": "Connect", "body": {"err": "7", "errmsg": "X"}})")) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  std::string out = daemon.process().stdoutText();
  EXPECT_TRUE(Contains(out, "Статус соединения : ( Connected =  TRUE )")) << out;
  EXPECT_TRUE(Contains(out, "Демон инициализирован в режиме OFFLINE")) << out;
}

TEST(StartUp, UnreachableCentreStartsOffline) {
  NorvalenDaemon daemon;
  // A port that FindFreeTcpPort reports free, with nothing listening on it, so every connection
  // attempt to the centre fails. The log must show the check, the first of two attempts, Connected
  // FALSE and the OFFLINE start.
  std::string url = "http://127.0.0.1:" + std::to_string(FindFreeTcpPort()) + "/";
  ASSERT_TRUE(daemon.start(url)) << daemon.error();
  std::string out = daemon.process().stdoutText();
  EXPECT_TRUE(Contains(out, "Проверка соединения с сервером : ( " + url + " )")) << out;
  EXPECT_TRUE(Contains(out, "Попытка :[1/2]")) << out;
  EXPECT_TRUE(Contains(out, "Статус соединения : ( Connected =  FALSE )")) << out;
  EXPECT_TRUE(Contains(out, "Демон инициализирован в режиме OFFLINE")) << out;
}

// With DaemonNeedConnect set, a failed start-up check must end the process with status 1. The same
// error line must appear on both stderr and stdout, followed by the shutdown line. One case has no
// URL at all; the other has a URL where nothing listens.
TEST(StartUp, DaemonNeedConnectStopsStartUpWhenTheCheckFails) {
  struct Case {
    bool withUrl;
    const char* text;
  } cases[] = {
      {false, "ERROR: Ошибка инициализации модуля работы Tavrel : []\n"},
      {true, "ERROR: Ошибка инициализации модуля работы Tavrel : [5] : Отсутствует соединение : "
             "Detail :CURL-00007 "},
  };
  for (const Case& c : cases) {
    NorvalenDaemon daemon;
    std::string url =
        c.withUrl ? "http://127.0.0.1:" + std::to_string(FindFreeTcpPort()) + "/" : std::string();
    daemon.writeConfig(url, ParseJson(R"({"DaemonNeedConnect": true})"));
    // "-d" keeps the process in the foreground, so the test owns it and can read its exit status
    // directly.
    ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
    EXPECT_EQ(daemon.process().wait(seconds(15)), ExitStatus::Exited(1));
    EXPECT_TRUE(Contains(daemon.process().stderrText(), c.text)) << daemon.error();
    EXPECT_TRUE(Contains(daemon.process().stdoutText(), c.text)) << daemon.error();
    EXPECT_TRUE(Contains(daemon.process().stdoutText(),
                         "Завершение работы кассовой компоненты системы лояльности  \"Tavrel\""));
  }
}

// Runs once per signal, each time against a fresh daemon. The idle TCP client holds a session open
// but sends nothing, so a prompt exit with status 0 shows the stop does not wait for idle
// sessions. The log line must carry the signal number.
TEST(Stop, SignalsEndTheForegroundServiceWithStatusZero) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  for (int sig : {SIGTERM, SIGINT}) {
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
    TcpClient idle;  // an open session is not waited for
    ASSERT_TRUE(idle.connect(daemon.port()));
    ASSERT_TRUE(daemon.process().kill(sig));
    EXPECT_EQ(daemon.process().wait(seconds(5)), ExitStatus::Exited(0)) << sig;
    EXPECT_TRUE(Contains(daemon.process().stdoutText(),
                         "Остановка сервера по сигналу : " + std::to_string(sig)))
        << daemon.error();
  }
}

// Each test gets a simulator and a written configuration, with the pid and log file paths taken
// from the daemon's directory. daemonPid stays -1 until a test reads it, so TearDown only kills a
// process that was actually recorded.
class DaemonMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start()) << sim.error();
    daemon.writeConfig(sim.url());
    pidFile = daemon.dir().file("norvalen.pid");
    logFile = daemon.dir().file("norvalen.log");
  }
  void TearDown() override {
    // A detached daemon is not a child of the test, so nothing else would stop it if an assertion
    // fails before the test sends its own signal.
    if (alive(daemonPid)) ::kill(daemonPid, SIGKILL);
  }
  // Launches without -d; returns the launcher's status.
  std::optional<ExitStatus> launch(Process& launcher) {
    // Without -d the binary is expected to detach. The status returned is the launcher's own, and
    // it is waited for up to 10 s.
    EXPECT_TRUE(launcher.start(NORVALEN_BIN, {"-c", daemon.configPath()}));
    return launcher.wait(seconds(10));
  }
  pid_t readPid() {
    std::optional<std::string> text = ReadFile(pidFile);
    // Returns -1 when the file is absent, which alive() rejects. std::stol throws if the text does
    // not start with a number.
    return text ? static_cast<pid_t>(std::stol(*text)) : -1;
  }
  bool logHas(const std::string& part) {
    // The detached daemon writes its log on its own schedule, so this polls for up to 10 s. A log
    // file that does not exist yet reads as empty rather than failing.
    return waitUntil([&] { return Contains(ReadFile(logFile).value_or(""), part); }, seconds(10));
  }

  TavrelSim sim;
  NorvalenDaemon daemon;
  std::string pidFile, logFile;
  pid_t daemonPid = -1;
};

TEST_F(DaemonMode, DetachesWritesItsPidAndRefusesASecondInstance) {
  Process launcher;
  EXPECT_EQ(launch(launcher), ExitStatus::Exited(0)) << launcher.stderrText();
  std::optional<std::string> pidText = ReadFile(pidFile);
  ASSERT_TRUE(pidText);
  // The pid file must hold digits only, with no trailing newline. Its text is then reused
  // unchanged inside the expected log and refusal lines.
  EXPECT_EQ(pidText->find_first_not_of("0123456789"), std::string::npos) << "no line end";
  daemonPid = readPid();
  EXPECT_TRUE(alive(daemonPid));
  EXPECT_TRUE(logHas("Демон инициализирован с PID=" + *pidText));
  EXPECT_TRUE(logHas("Сервер инициализирован и готов к принятию соединений на порту "));

  // Shows the detached daemon actually serves POS requests and that its own Connect to the
  // simulator succeeds.
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}}})"));
  std::optional<std::string> reply = pos.readLine(seconds(10));
  ASSERT_TRUE(reply);
  EXPECT_EQ(ParseJson(reply->c_str())["TVL"]["Connect"]["err"], "0");

  // A second launch while the first daemon runs must exit 1 and name the running pid on both
  // streams. It must also leave the pid file untouched and the first daemon alive.
  Process second;
  EXPECT_EQ(launch(second), ExitStatus::Exited(1));
  const std::string refusal = "Уже существует запущенный экземпляр сервера с процессом " + *pidText;
  EXPECT_TRUE(Contains(second.stderrText(), refusal)) << second.stderrText();
  EXPECT_TRUE(Contains(second.stdoutText(), refusal));
  EXPECT_TRUE(Contains(second.stdoutText(), "Завершение процесса"));
  EXPECT_EQ(ReadFile(pidFile).value_or(""), *pidText);
  EXPECT_TRUE(alive(daemonPid));

  // SIGTERM is 15 on Linux, which is the number the log line is expected to carry. The pid file
  // must be gone once the daemon has stopped.
  ASSERT_EQ(::kill(daemonPid, SIGTERM), 0);
  EXPECT_TRUE(waitUntil([&] { return !alive(daemonPid); }, seconds(10)));
  EXPECT_TRUE(logHas("Остановка сервера по сигналу : 15"));
  EXPECT_FALSE(ReadFile(pidFile).has_value()) << "pid file removed on stop";
}

TEST_F(DaemonMode, AStalePidFileIsReplaced) {
  // A pid that no process has: beyond the kernel's pid limit.
  daemon.dir().writeFile("norvalen.pid", "99999999");
  // The daemon must overwrite the stale file rather than refuse to start.
  Process launcher;
  EXPECT_EQ(launch(launcher), ExitStatus::Exited(0)) << launcher.stderrText();
  daemonPid = readPid();
  EXPECT_NE(daemonPid, 99999999);
  EXPECT_TRUE(alive(daemonPid));
  // SIGINT is signal 2, and the log line below expects that number.
  ASSERT_EQ(::kill(daemonPid, SIGINT), 0);
  EXPECT_TRUE(waitUntil([&] { return !alive(daemonPid); }, seconds(10)));
  EXPECT_TRUE(logHas("Остановка сервера по сигналу : 2"));
}

// After a power cut the pid file's number may have been given to any other
// process; that process is no running daemon and must not keep the register
// without loyalty. The daemon that then starts is still the one instance.
TEST_F(DaemonMode, APidFileNamingAnotherLiveProcessDoesNotBlockTheStart) {
  // A live process that is not the daemon; its pid is written into the pid file to stand for a
  // reused number.
  Process sleeper;
  ASSERT_TRUE(sleeper.start("/bin/sleep", {"60"})) << sleeper.error();
  daemon.dir().writeFile("norvalen.pid", std::to_string(sleeper.pid()));
  Process launcher;
  EXPECT_EQ(launch(launcher), ExitStatus::Exited(0)) << launcher.stderrText();
  daemonPid = readPid();
  // The new daemon must write its own pid and leave the sleeper running.
  EXPECT_NE(daemonPid, sleeper.pid());
  EXPECT_TRUE(alive(daemonPid));
  EXPECT_TRUE(sleeper.running()) << "the process the old file named is left alone";
  EXPECT_TRUE(logHas("Сервер инициализирован и готов к принятию соединений на порту "));

  // The instance check now names the new daemon's pid, so the file written at start-up is the one
  // a second launch consults.
  Process second;
  EXPECT_EQ(launch(second), ExitStatus::Exited(1));
  EXPECT_TRUE(Contains(second.stderrText(), "Уже существует запущенный экземпляр сервера с процессом " +
                                                std::to_string(daemonPid)))
      << second.stderrText();
  EXPECT_EQ(readPid(), daemonPid);
}

// A centre that takes the request and never answers (for the length of a
// test).
const char* const kSilentConnect = R"({"root": "Connect", "delay_ms": 60000})";

// Formats time since a start point for failure messages, e.g. "9350 ms".
std::string elapsedText(std::chrono::steady_clock::time_point since) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - since)
                            .count()) +
         " ms";
}

// RetryCount 1 keeps a single attempt per call, so the measured wait is one time limit. A
// SendRecvTimeout of 0 is expected to fall back to the 10 s default, hence a reply window of 9 to
// 14 s.
TEST(SilentCentre, ALimitOfZeroTakesTheDefaultAndAStopWaitsForTheCallToEnd) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url(), ParseJson(R"({"SendRecvTimeout": 0, "RetryCount": 1})")))
      << daemon.error();
  // Set only after start-up, so the start-up check itself gets the simulator's normal answer and
  // only later calls hang.
  ASSERT_TRUE(sim.setAnswer(kSilentConnect));

  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}}})"));
  auto sent = std::chrono::steady_clock::now();
  std::optional<std::string> reply = pos.readLine(seconds(14));
  ASSERT_TRUE(reply) << "no reply within the default limit of 10 s";
  EXPECT_GE(std::chrono::steady_clock::now() - sent, seconds(9)) << elapsedText(sent);
  // The check counts an answer that never came as one that is not JSON.
  Json::Value slot = ParseJson(reply->c_str())["TVL"]["Connect"];
  EXPECT_EQ(slot["err"], "5") << *reply;
  EXPECT_EQ(slot["Offline"], "1") << *reply;

  // The next call hangs again; a stop during it lets it run to its limit,
  // and the POS gets its reply before the process ends.
  const int asked = sim.stats()["requests"].asInt();
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}}})"));
  sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return sim.stats()["requests"].asInt() > asked; }, seconds(5)));
  // A margin so the daemon is inside its blocking receive when the signal arrives, not still
  // sending.
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(daemon.process().kill(SIGTERM));
  reply = pos.readLine(seconds(14));
  ASSERT_TRUE(reply) << "the call the stop waited for was not answered\n" << daemon.error();
  // At least 9 s again: the stop did not cut the call short. The reply still carries err "5", and
  // only then does the process exit with status 0.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, seconds(9)) << elapsedText(sent);
  EXPECT_EQ(ParseJson(reply->c_str())["TVL"]["Connect"]["err"], "5") << *reply;
  EXPECT_EQ(daemon.process().wait(seconds(5)), ExitStatus::Exited(0)) << daemon.error();
  EXPECT_TRUE(Contains(daemon.process().stdoutText(), "Остановка сервера по сигналу : 15"));
  EXPECT_FALSE(Contains(daemon.process().stderrText(), "остановка без ожидания её окончания"))
      << daemon.error();
}

// Each delay uses a fresh daemon against a centre that never answers Connect. The 2 s
// SendRecvTimeout bounds how long the stop can wait for the check; with that 2 s plus start-up,
// the 5 s bound below leaves margin.
TEST(SilentCentre, AStopDuringTheStartUpCheckEndsTheProcessCleanly) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start(kSilentConnect)) << sim.error();
  // The stop lands at different moments of start-up: while the journal
  // opens, before the check, while the check waits for the centre. It
  // waits for the check as for any operation: here at most 2 s.
  for (int delayMs : {0, 5, 20, 60, 300}) {
    SCOPED_TRACE("stop after " + std::to_string(delayMs) + " ms");
    NorvalenDaemon daemon;
    daemon.writeConfig(sim.url(), ParseJson(R"({"SendRecvTimeout": 2})"));
    ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
    // From this line on the stop signals are the daemon's own.
    ASSERT_TRUE(daemon.process().waitForStdout(
        "Инициализация кассовой компоненты системы лояльности  \"Tavrel\"", seconds(5)));
    // 0 ms aims at journal opening and 300 ms well into the check, so the stop lands at several
    // points of start-up.
    std::this_thread::sleep_for(milliseconds(delayMs));
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(daemon.process().kill(SIGTERM));
    EXPECT_EQ(daemon.process().wait(seconds(6)), ExitStatus::Exited(0)) << daemon.error();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, seconds(5)) << elapsedText(stopped);
  }
}

// Background starts, as an installer or an init script runs them.
class BackgroundStart : public ::testing::Test {
 protected:
  // Up to 40 s for the launcher, because a background start returns only once the daemon is ready
  // or has failed.
  std::optional<ExitStatus> launch(Process& launcher, const ProcessOptions& options = {}) {
    EXPECT_TRUE(launcher.start(NORVALEN_BIN, {"-c", daemon.configPath()}, options));
    return launcher.wait(seconds(40));
  }
  void TearDown() override {
    // Whatever pid the daemon wrote is killed, since a detached daemon outlives the test
    // otherwise.
    std::optional<std::string> pid = ReadFile(daemon.dir().file("norvalen.pid"));
    if (pid) ::kill(static_cast<pid_t>(std::stol(*pid)), SIGKILL);
  }
  NorvalenDaemon daemon;
};

// The simulator delays the first Connect by 3 s. A launcher that returned after a fixed shorter
// wait would exit before the port listens, which the 2900 ms bound and the 1 ms connect below
// would catch.
TEST_F(BackgroundStart, SucceedsOnlyOnceThePortAnswers) {
  TavrelSim sim;
  // A start-up check that takes longer than a fixed two-second wait.
  ASSERT_TRUE(sim.start(R"({"root": "Connect", "delay_ms": 3000, "times": 1})")) << sim.error();
  daemon.writeConfig(sim.url());
  Process launcher;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(launch(launcher), ExitStatus::Exited(0)) << launcher.stderrText();
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(2900));
  TcpClient pos;
  EXPECT_TRUE(pos.connect(daemon.port(), milliseconds(1))) << "the port answers at once";
  std::optional<std::string> pid = ReadFile(daemon.dir().file("norvalen.pid"));
  ASSERT_TRUE(pid);
  EXPECT_TRUE(alive(static_cast<pid_t>(std::stol(*pid))));
}

// Binding port 0 lets the kernel pick a free port, and getsockname reads it back. listen keeps it
// occupied for the whole loop, so the daemon's bind must fail.
TEST_F(BackgroundStart, AFailedStartExitsOneWithTheDaemonsErrorLine) {
  // Something already listens on the port of the second case.
  int busyPort = -1;
  int listener = -1;
  {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = 0;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    busyPort = ntohs(addr.sin_port);
  }
  struct Case {
    const char* name;
    Json::Value extra;
    std::string line;
  } cases[] = {
      {"journal directory missing", ParseJson(R"({"DbPath": "/nonexistent/norvalen-db"})"),
       "ERROR: Ошибка инициализации БД : /nonexistent/norvalen-db/tavrel.db3 : unable to open "
       "database file (Нет такого файла или каталога)"},
      {"port taken", Json::Value(), "Ошибка привязки к номеру порта: "},
  };
  // Only the "port taken" case points the daemon at the busy port; the first case keeps whatever
  // port the configuration writer chose.
  cases[1].extra["Port"] = busyPort;
  const std::string portNamed = " : порт " + std::to_string(busyPort);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    NorvalenDaemon d;
    // An empty centre URL: both failures happen before any centre call matters.
    d.writeConfig("", c.extra);
    Process launcher;
    ASSERT_TRUE(launcher.start(NORVALEN_BIN, {"-c", d.configPath()}));
    EXPECT_EQ(launcher.wait(seconds(40)), ExitStatus::Exited(1));
    EXPECT_TRUE(Contains(launcher.stderrText(), c.line)) << launcher.stderrText();
    // A failed background start must leave no pid file, and the same error line must be in the
    // error log as well as on the launcher's stderr.
    EXPECT_FALSE(ReadFile(d.dir().file("norvalen.pid")).has_value());
    EXPECT_TRUE(Contains(ReadFile(d.dir().file("norvalen.err")).value_or(""), c.line));
    // Only the port case names a port in its error line, so only it checks that suffix.
    if (c.extra.isMember("Port")) {
      EXPECT_TRUE(Contains(launcher.stderrText(), portNamed)) << launcher.stderrText();
    }
  }
  ::close(listener);
}

TEST_F(BackgroundStart, RelativePathsAreTakenFromTheStartDirectoryAndFilesAreNotWorldReadable) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  TempDir work;
  // Directories relative to the working directory set below; the configuration names them only by
  // relative path.
  ASSERT_EQ(::mkdir(work.file("logs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(work.file("db").c_str(), 0755), 0);
  daemon.writeConfig(sim.url(), ParseJson(R"({"LogPath": "logs", "DbPath": "db", "RunPath": "."})"));
  Process launcher;
  ProcessOptions options;
  options.workingDir = work.path();
  EXPECT_EQ(launch(launcher, options), ExitStatus::Exited(0)) << launcher.stderrText();
  // RunPath "." places the pid file in the start directory, not the configuration's directory.
  std::optional<std::string> pid = ReadFile(work.file("norvalen.pid"));
  ASSERT_TRUE(pid) << "pid file in the start directory";
  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {{work.file("logs/norvalen.log"), 0640},
               {work.file("logs/norvalen.err"), 0640},
               {work.file("db/tavrel.db3"), 0640},
               {work.file("norvalen.pid"), 0640}};
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
    // Masking with 0777 drops the file type and special bits, so only the permission bits are
    // compared; 0640 leaves nothing for other users.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
  }
  EXPECT_TRUE(Contains(ReadFile(work.file("logs/norvalen.log")).value_or(""),
                       "Сервер инициализирован и готов к принятию соединений"));
  ::kill(static_cast<pid_t>(std::stol(*pid)), SIGTERM);
  // The pid file disappearing shows the SIGTERM stop completed and cleaned up.
  EXPECT_TRUE(waitUntil([&] { return !ReadFile(work.file("norvalen.pid")).has_value(); }, seconds(10)));
}

// Ends with `tail` (a log line's text after its time stamp).
bool endsWith(const std::string& text, const std::string& tail) {
  // The size check comes first so the start offset cannot wrap below zero. For text "abc" and tail
  // "bc" it compares from offset 1 for 2 characters.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A configuration that does not read whole, or is not an object, stops the
// start before anything runs: a mistake before "CertsCAPath" must not leave
// the daemon posting card numbers to a centre whose certificate nobody
// checks. The starter gets one line and status 1, in the foreground and when
// launching a daemon; the centre hears nothing; the same directory with the
// mistake mended starts.
TEST(Configuration, AFileThatDoesNotReadWholeStopsTheStart) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  daemon.writeConfig(sim.url());
  const std::string dir = daemon.dir().path();
  // The file is assembled by hand so a single missing comma can be placed exactly. keys spans
  // three lines, and the daemon's chosen port keeps it from clashing with other tests.
  const std::string keys = "  \"ConnectionString\": \"" + sim.url() + "\",\n  \"DbPath\": \"" + dir +
                           "\", \"LogPath\": \"" + dir + "\", \"RunPath\": \"" + dir +
                           "\",\n  \"Port\": " + std::to_string(daemon.port());
  const std::string ca = "\"CertsCAPath\": \"" + dir + "/ca\"";
  struct Case {
    const char* name;
    std::string text;
    std::string line;  // after the file's path
  } cases[] = {
      {"a comma missing", "{\n" + keys + "\n  " + ca + "\n}\n",
       " : Line 5, Column 3: Missing ',' or '}' in object declaration"},
      {"an array", "[{\n" + keys + ",\n  " + ca + "\n}]\n", " не содержит объекта JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conf = daemon.dir().writeFile("tavrel.conf", c.text);
    // The first expected tail starts " :", so its index 1 is ':' and the parse-error prefix is
    // chosen. The second starts with a space and a Cyrillic letter, which selects the "not an
    // object" prefix.
    const std::string line =
        (c.line[1] == ':' ? "Ошибка в файле конфигурации " : "Файл конфигурации ") + conf + c.line;
    // The same file is tried in the foreground and as a detached launch; both must stop with
    // exactly one stderr line and nothing on stdout.
    for (bool foreground : {true, false}) {
      SCOPED_TRACE(foreground ? "-d" : "daemon mode");
      Process starter;
      std::vector<std::string> args = {"-c", conf};
      if (foreground) args.insert(args.begin(), "-d");
      ASSERT_TRUE(starter.start(NORVALEN_BIN, args));
      EXPECT_EQ(starter.wait(seconds(15)), ExitStatus::Exited(1));
      const std::string err = starter.stderrText();
      EXPECT_TRUE(endsWith(err, line + "\n")) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
      EXPECT_EQ(starter.stdoutText(), "");
      EXPECT_FALSE(ReadFile(daemon.dir().file("norvalen.pid")).has_value());
    }
  }
  // No request may reach the simulator from any of the four failed starts.
  EXPECT_EQ(sim.stats()["requests"].asInt(), 0) << "the centre was called";

  // The mended file adds the missing comma and DaemonNeedConnect, so reaching the ready line shows
  // the start-up check against the simulator succeeded. Without the CertsCAPath line, the run also
  // leaves stderr empty.
  daemon.dir().writeFile("tavrel.conf", "{\n" + keys + ",\n  \"DaemonNeedConnect\": true\n}\n");
  ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
  EXPECT_TRUE(daemon.process().waitForStdout("Сервер инициализирован и готов", seconds(15)))
      << daemon.error();
  EXPECT_EQ(daemon.process().stderrText(), "");
}

// A -c file that is not there is a mistake worth a line, not a reason to
// stay down: the daemon starts on the defaults. They name the package's
// directories, so the daemon runs in a mount namespace of its own with a
// fresh /var/opt/norvalen on a tmpfs.
TEST(Configuration, AMissingFileGivenByDashCStartsOnTheDefaultsWithAWarning) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  TempDir dir;
  const std::string missing = dir.file("nope.conf");
  const int port = FindFreeTcpPort();
  // Run by /bin/sh -c, the word after the script becomes $0 and the rest $@. exec then replaces
  // the shell with the daemon, so the signal sent below reaches the daemon itself.
  const std::string script =
      "mount -t tmpfs -o size=8m norvalen-test /var/opt && "
      "mkdir -p /var/opt/norvalen/db /var/opt/norvalen/log /var/opt/norvalen/run && "
      "exec \"$0\" \"$@\"";
  Process daemon;
  // unshare -m with private propagation keeps the tmpfs mount on /var/opt inside the child's
  // namespace, hidden from the host.
  ASSERT_TRUE(daemon.start("/usr/bin/unshare",
                           {"-m", "--propagation", "private", "/bin/sh", "-c", script, NORVALEN_BIN,
                            "-d", "-c", missing, "-p", std::to_string(port), "-u", sim.url()}));
  ASSERT_TRUE(daemon.waitForStdout("Сервер инициализирован и готов", seconds(15)))
      << "the private /var/opt could not be made or the daemon did not start:\n"
      << daemon.stderrText() << daemon.stdoutText();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(port));
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}}})"));
  std::optional<std::string> reply = pos.readLine(seconds(10));
  ASSERT_TRUE(reply);
  EXPECT_EQ(ParseJson(reply->c_str())["TVL"]["Connect"]["err"], "0") << *reply;
  const std::string err = daemon.stderrText();
  // Exactly one stderr line, and it is the warning that the -c file was not found and defaults are
  // used.
  EXPECT_TRUE(endsWith(err, "Файл конфигурации " + missing +
                                " не найден : используются значения по умолчанию\n"))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(Contains(daemon.stdoutText(), "Используется файл конфигурации"));
  // A clean SIGTERM stop with status 0 after starting on defaults.
  ASSERT_TRUE(daemon.kill(SIGTERM));
  EXPECT_EQ(daemon.wait(seconds(10)), ExitStatus::Exited(0));
}

}  // namespace
