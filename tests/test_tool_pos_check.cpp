// norvalen-pos --check, the health check that monitoring agents run: the
// real tool against the real daemon and tavrel-sim, and against plain
// sockets that stand for a daemon that hangs or for something else on its
// port. Every run must print exactly one status line on standard output and
// exit with the state's conventional status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/daemon_process.h"
#include "support/proc.h"
#include "support/sim_process.h"
#include "support/sqlite_shell.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "util/convert.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

ProcessResult run_check(std::vector<std::string> args) {
  args.insert(args.begin(), "--check");
  return RunProcess(NORVALEN_POS_BIN, args, seconds(20));
}

std::vector<std::string> at_port(int port, std::vector<std::string> rest = {}) {
  std::vector<std::string> args = {"-H", "127.0.0.1", "-p", std::to_string(port)};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

enum class Perfdata { kRtt, kJournal, kNone };

// The round trip, then the journal's figures: pending and unsettled counts
// ("U" when the journal could not be read), its size, and its file
// system's free space with the warning level, the least and the most.
const char kJournalPerfdata[] =
    " \\|rtt=[0-9]+\\.[0-9]ms pending=([0-9]+|U) unsettled=([0-9]+|U);0 journal=[0-9]+B"
    " free=[0-9]+B;[0-9]+;;0;[0-9]+\\n";

// The run printed one status line of `state` whose text holds `fragment`,
// with the round trip as performance data or without any, and nothing on
// standard error, and exited with `status`.
void ExpectStatusLine(const ProcessResult& result, int status, const std::string& state,
                      const std::string& fragment, Perfdata perfdata) {
  EXPECT_EQ(result.status, ExitStatus::Exited(status)) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  const std::string& line = result.out;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(line.back(), '\n') << line;
  EXPECT_EQ(wellFormedUtf8Prefix(line), line.size()) << line;
  // "|" begins the performance data, so the text itself never holds one.
  const std::string head = "NORVALEN " + state + " - [^|\\n]+";
  const std::regex form(perfdata == Perfdata::kRtt       ? head + " \\|rtt=[0-9]+\\.[0-9]ms\\n"
                        : perfdata == Perfdata::kJournal ? head + kJournalPerfdata
                                                         : head + "\\n");
  EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_NE(line.find(fragment), std::string::npos) << line;
}

// The monitoring agent's user as the docs recommend it: no privilege, in no
// group of the daemon, so it can read neither the journal nor the
// configuration.
constexpr int kMonitorId = 65534;  // nobody, nogroup

// The check run as that user.
ProcessResult run_check_as_monitor(const std::vector<std::string>& args) {
  std::vector<std::string> command = {"--reuid=" + std::to_string(kMonitorId),
                                      "--regid=" + std::to_string(kMonitorId), "--clear-groups",
                                      "--", NORVALEN_POS_BIN, "--check"};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess("/usr/bin/setpriv", command, seconds(30));
}

// The check's arguments for the real `daemon`, whose status file is in its
// own directory (the test daemon's RunPath).
std::vector<std::string> at_daemon(NorvalenDaemon& daemon, std::vector<std::string> rest = {}) {
  rest.insert(rest.end(), {"-j", daemon.dir().file("journal-health")});
  return at_port(daemon.port(), rest);
}

// A loopback port where something other than a working daemon listens. It
// accepts one connection at a time, reads one request and then, as
// scripted, says nothing (a daemon that hangs), sends `answer`, and closes
// the connection or keeps it open until the test ends.
class FakeDaemon {
 public:
  struct Script {
    std::string answer;  // sent after the request; "" sends nothing
    bool close = false;  // close after answering, else hold the connection
  };

  explicit FakeDaemon(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<int> held;
    while (!stop_) {
      pollfd wanted{listener_, POLLIN, 0};
      if (::poll(&wanted, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // The tool sends its request in one piece; a short wait gathers it.
      const std::string request = ReadFirst(connection);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(request);
      }
      std::size_t sent = 0;
      while (sent < script_.answer.size()) {
        const ssize_t n = ::send(connection, script_.answer.data() + sent,
                                 script_.answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (script_.close) {
        ::close(connection);
      } else {
        held.push_back(connection);
      }
    }
    for (int fd : held) ::close(fd);
  }

  static std::string ReadFirst(int fd) {
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, 2000) <= 0) return "";
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
  }

  const Script script_;
  int listener_ = -1;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

TEST(PosCheck, NothingListeningIsCritical) {
  const int port = FindFreeTcpPort();
  ASSERT_GT(port, 0);
  const ProcessResult result = run_check(at_port(port));
  ExpectStatusLine(result, 2, "CRITICAL",
                   "нет соединения с демоном на 127.0.0.1:" + std::to_string(port) +
                       ": Connection refused",
                   Perfdata::kNone);
}

// A daemon that takes the connection and the request but never answers:
// the check gives up at the time limit, not at the agent's.
TEST(PosCheck, DaemonThatNeverAnswersIsCriticalAtTheTimeLimit) {
  FakeDaemon silent({"", false});
  ASSERT_GT(silent.port(), 0);
  const auto started = Clock::now();
  const ProcessResult result = run_check(at_port(silent.port(), {"-t", "1.5"}));
  const auto took = Clock::now() - started;
  ExpectStatusLine(result, 2, "CRITICAL",
                   "демон на 127.0.0.1:" + std::to_string(silent.port()) +
                       " не ответил за 1.5 с",
                   Perfdata::kNone);
  EXPECT_GE(took, milliseconds(1400));
  EXPECT_LT(took, milliseconds(4000));
  EXPECT_EQ(silent.requests(), std::vector<std::string>{R"({"TVL":{"Connect":{}}})"});
}

// -r names the root member of the check's request, as of any other.
TEST(PosCheck, SendsConnectUnderTheGivenRoot) {
  const struct {
    std::vector<std::string> rootOption;
    std::string request;
  } cases[] = {
      {{}, R"({"TVL":{"Connect":{}}})"},
      {{"-r", "POS"}, R"({"POS":{"Connect":{}}})"},
      {{"-r", ""}, R"({"Connect":{}})"},
      {{"-r", "a\"b"}, R"({"a\"b":{"Connect":{}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    FakeDaemon silent({"", false});
    ASSERT_GT(silent.port(), 0);
    std::vector<std::string> args = {"-t", "0.3"};
    args.insert(args.end(), c.rootOption.begin(), c.rootOption.end());
    const ProcessResult result = run_check(at_port(silent.port(), args));
    EXPECT_EQ(result.status, ExitStatus::Exited(2)) << result.out;
    EXPECT_EQ(silent.requests(), std::vector<std::string>{c.request});
  }
}

// Whatever else answers on the daemon's port, or a daemon that breaks off,
// is no working daemon: CRITICAL, with the round trip only when a line came
// back. The 2 MiB without a line end must not be waited out.
TEST(PosCheck, PeerThatIsNotAWorkingDaemonIsCritical) {
  const struct {
    const char* name;
    FakeDaemon::Script script;
    const char* fragment;
    Perfdata perfdata;
  } cases[] = {
      {"closes without a reply", {"", true}, "закрыл соединение, не ответив", Perfdata::kNone},
      {"closes in the middle of the line",
       {R"({"TVL":{"Connect":{"err":"0")", true},
       "закрыл соединение, не ответив",
       Perfdata::kNone},
      {"a web server",
       {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true},
       "отвечает не демон norvalen: «HTTP/1.1 400 Bad Request»",
       Perfdata::kRtt},
      {"bytes that are not text", {"\xff\xfe\xd0 \x01" "bin\n", true},
       "отвечает не демон norvalen: «???  bin»", Perfdata::kRtt},
      {"JSON without the Connect slot", {"{\"hello\":\"|\"}\n", true},
       "отвечает не демон norvalen: «{\"hello\":\"/\"}»", Perfdata::kRtt},
      {"a slot that is no object", {"{\"TVL\":{\"Connect\":\"0\"}}\n", true},
       "отвечает не демон norvalen", Perfdata::kRtt},
      {"endless bytes without a line end", {std::string(2 << 20, 'x'), false},
       "байт без конца строки", Perfdata::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon peer(c.script);
    ASSERT_GT(peer.port(), 0);
    const auto started = Clock::now();
    const ProcessResult result = run_check(at_port(peer.port(), {"-t", "10"}));
    ExpectStatusLine(result, 2, "CRITICAL", c.fragment, c.perfdata);
    EXPECT_LT(Clock::now() - started, seconds(5));
  }
}

// The real daemon against tavrel-sim: the centre answers well, refuses the
// check, then answers well again; the refusal's text reaches the line made
// safe (its "|" and line feed would break the line for an agent, and a
// very long text is cut, never inside a letter).
TEST(PosCheck, CentreOnlineIsOkAndRefusingIsWarning) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  const std::vector<std::string> args = at_daemon(daemon, {"-t", "10"});

  const std::size_t before = sim.bodiesOf("Connect").size();
  ExpectStatusLine(run_check(args), 0, "OK", "NORVALEN OK - процессинг на связи |rtt=",
                   Perfdata::kJournal);
  EXPECT_EQ(sim.bodiesOf("Connect").size(), before + 1) << "the check asks the centre";

  std::string longText;
  for (int i = 0; i < 20000; ++i) longText += "Ж";
  const struct {
    std::string errmsg;
    std::string fragment;
    std::size_t maxLineBytes;
  } refusals[] = {
      {"Касса 12 | заблокирована\nдо сверки",
       "процессинг на связи, но отклонил проверку: Касса 12 / заблокирована до сверки", 200},
      {longText, "ЖЖЖЖ… |rtt=", 600},
  };
  for (const auto& refusal : refusals) {
    Json::Value answer;
    answer["root"] = "Connect";
    answer["fields"]["err"] = "7";
    answer["fields"]["errmsg"] = refusal.errmsg;
    ASSERT_TRUE(sim.setAnswer(answer));
    const ProcessResult result = run_check(args);
    ExpectStatusLine(result, 1, "WARNING", refusal.fragment, Perfdata::kJournal);
    // The text, up to the performance data (whose figures vary).
    EXPECT_LT(result.out.find(" |"), refusal.maxLineBytes) << result.out;
  }

  ASSERT_TRUE(sim.reset());
  ExpectStatusLine(run_check(args), 0, "OK", "процессинг на связи", Perfdata::kJournal);
}

// The daemon runs, but nothing listens where its centre should be.
TEST(PosCheck, CentreDownIsWarning) {
  const int closedPort = FindFreeTcpPort();
  ASSERT_GT(closedPort, 0);
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start("http://127.0.0.1:" + std::to_string(closedPort) + "/"))
      << daemon.error();
  const ProcessResult result = run_check(at_daemon(daemon, {"-t", "10"}));
  ExpectStatusLine(result, 1, "WARNING", "нет связи с процессингом (err ", Perfdata::kJournal);
  EXPECT_NE(result.out.find("CURL-"), std::string::npos) << "the transport's reason is shown";
}

// The daemon's own root setting against -r: a match is checked, a mismatch
// is the check's fault, not the centre's, and says so.
TEST(PosCheck, RootMustMatchTheDaemons) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  const struct {
    const char* name;
    Json::Value config;
    std::vector<std::string> matching;
    std::vector<std::string> mismatching;
  } daemons[] = {
      {"default root", Json::Value(), {}, {"-r", "POS"}},
      {"root POS", [] {
         Json::Value c;
         c["PmtJsonRootName"] = "POS";
         return c;
       }(),
       {"-r", "POS"}, {}},
      {"no root check", [] {
         Json::Value c;
         c["CheckPmtJsonRoot"] = false;
         return c;
       }(),
       {"-r", ""}, {"-r", "TVL"}},
  };
  for (const auto& d : daemons) {
    SCOPED_TRACE(d.name);
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(sim.url(), d.config)) << daemon.error();
    ExpectStatusLine(run_check(at_daemon(daemon, d.matching)), 0, "OK",
                     "процессинг на связи", Perfdata::kJournal);
    ExpectStatusLine(run_check(at_daemon(daemon, d.mismatching)), 3, "UNKNOWN",
                     "не принял запрос проверки (err -2): ", Perfdata::kRtt);
  }
}

// Bad usage is UNKNOWN, told on the status line, and nothing is sent; the
// same mistakes without --check, and -j without it, keep the tool's usual
// status 1.
TEST(PosCheck, BadUsageIsUnknownAndContactsNobody) {
  FakeDaemon listening({"", true});
  ASSERT_GT(listening.port(), 0);
  const std::string port = std::to_string(listening.port());
  const struct {
    std::vector<std::string> args;
    const char* fragment;
  } cases[] = {
      {{"--check", "-p", "0"}, "неверный порт «0»"},
      {{"--check", "-p", "65536"}, "неверный порт «65536»"},
      {{"--check", "-p", "12ab"}, "неверный порт «12ab»"},
      {{"--check", "-p", port, "-t", "0"}, "неверный предел времени «0»"},
      {{"--check", "-p", port, "-t", "abc"}, "неверный предел времени «abc»"},
      {{"--check", "-p", port, "-q"}, "неизвестный ключ -q"},
      {{"-q", "-p", port, "--check"}, "неизвестный ключ -q"},
      {{"-p", port, "--check", "-t"}, "ключу -t нужно значение"},
      {{"-p", port, "--check=yes"}, "неизвестный ключ --check=yes"},
      {{"-p", port, "--check", "--verbose"}, "неизвестный ключ --verbose"},
      {{"-p", port, "--check", R"({"TVL":{"Connect":{}}})"}, "--check не принимает ни запросов, ни ключа -f"},
      {{"-p", port, "--check", "-f", "requests.txt"}, "--check не принимает ни запросов, ни ключа -f"},
      {{"-p", port, "-f", "-", "--check"}, "--check не принимает ни запросов, ни ключа -f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult result = RunProcess(NORVALEN_POS_BIN, c.args, seconds(20));
    ExpectStatusLine(result, 3, "UNKNOWN", std::string("неверный вызов: ") + c.fragment,
                     Perfdata::kNone);
    EXPECT_NE(result.out.find("; справка: norvalen-pos -h\n"), std::string::npos) << result.out;
  }
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(listening.requests().empty()) << "a bad command line contacts nobody";

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "-p", port}, {"-p", port, "--verbose"}, {"-p", "0", "x"},
        {"-j", "journal-health", "-p", port}}) {
    const ProcessResult result = RunProcess(NORVALEN_POS_BIN, args, seconds(20));
    EXPECT_EQ(result.status, ExitStatus::Exited(1)) << result.err;
    EXPECT_EQ(result.out, "");
  }
  const ProcessResult help = RunProcess(NORVALEN_POS_BIN, {"--check", "-h"}, seconds(20));
  EXPECT_EQ(help.status, ExitStatus::Exited(0));
  EXPECT_NE(help.out.find("--check"), std::string::npos) << help.out;
}

// Undoes what a test did to the system when it ends, also on failure.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Cleanup() { undo_(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::function<void()> undo_;
};

bool RunsWell(const ProcessResult& result) {
  return result.status && result.status->exited && result.status->code == 0;
}

// A daemon against tavrel-sim whose journal lies where the monitoring user
// cannot go (a directory of root's, mode 0700, the journal itself 0600),
// and whose RunPath, where the status file is published, that user may
// read: the place a package gives them.
class MonitoredDaemon : public ::testing::Test {
 protected:
  // Starts both, with the journal in `dbDir` (the private one when empty).
  void startBoth(const std::string& dbDir = "") {
    ASSERT_EQ(::chmod(place_.path().c_str(), 0711), 0);
    db_ = dbDir.empty() ? place_.file("db") : dbDir;
    if (dbDir.empty()) {
      ASSERT_EQ(::mkdir(db_.c_str(), 0700), 0);
    }
    ASSERT_EQ(::mkdir(run_.c_str(), 0755), 0);
    ASSERT_TRUE(sim_.start()) << sim_.error();
    Json::Value extra;
    extra["DbPath"] = db_;
    extra["RunPath"] = run_;
    ASSERT_TRUE(daemon_.start(sim_.url(), extra)) << daemon_.error();
    ASSERT_EQ(::chmod(journal().c_str(), 0600), 0);
    ASSERT_NE(::access(journal().c_str(), F_OK), -1);
  }

  std::string journal() const { return db_ + "/tavrel.db3"; }

  // The check as the monitoring user, with a time limit of `seconds`; how
  // long it took in *took.
  ProcessResult check(const char* limit, Clock::duration* took = nullptr) {
    const auto started = Clock::now();
    ProcessResult result = run_check_as_monitor(
        at_port(daemon_.port(), {"-t", limit, "-j", run_ + "/journal-health"}));
    if (took != nullptr) *took = Clock::now() - started;
    return result;
  }

  // The reply's slot of one PayBonus of cheque `cheque`.
  Json::Value pay(const std::string& cheque) {
    TcpClient pos;
    EXPECT_TRUE(pos.connect(daemon_.port()));
    EXPECT_TRUE(pos.sendRaw(R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":")" + cheque +
                            R"(","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
                            R"("Transact":{"DateTime":"20261211100000","ID":")" + cheque +
                            R"(","Location":"12"}}}})"));
    const std::optional<std::string> line = pos.readLine(seconds(20));
    Json::Value reply;
    EXPECT_TRUE(line && JsonParse(*line, reply)) << (line ? *line : "no reply");
    return reply["TVL"]["PayBonus"];
  }

  // A healthy journal: OK within a fraction of the limit.
  void expectHealthy() {
    Clock::duration took{};
    const ProcessResult result = check("10", &took);
    ExpectStatusLine(result, 0, "OK", "NORVALEN OK - процессинг на связи |rtt=", Perfdata::kJournal);
    EXPECT_LT(took, seconds(3));
  }

  TempDir place_;
  std::string db_;
  const std::string run_ = place_.file("run");
  TavrelSim sim_;
  NorvalenDaemon daemon_;
};

// What refuses every payment with "-4" is CRITICAL, told within the
// check's time limit, as the user that cannot read the journal: a lock
// another program holds past the 5 s a payment waits, a journal directory
// that takes no new file. The payment is refused indeed; once the fault
// is gone, the next check is OK and the next payment is served.
TEST_F(MonitoredDaemon, WhatRefusesPaymentsIsCriticalAndItsEndIsSeen) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  expectHealthy();

  std::unique_ptr<SqliteShell> shell;
  auto chattr = [&](const char* flag) {
    return RunsWell(RunProcess("/usr/bin/chattr", {flag, db_}, seconds(10)));
  };
  const struct {
    const char* name;
    std::function<bool()> make;
    std::function<void()> undo;
    std::string fragment;
    Clock::duration limit;  // the lock is waited for as a payment waits
  } faults[] = {
      {"another program holds the journal",
       [&] {
         shell = std::make_unique<SqliteShell>(journal());
         return shell->exec("BEGIN EXCLUSIVE");
       },
       [&] { shell.reset(); },
       "журнал отклонит платёж (-4): журнал " + journal() + " не открывается : database is locked",
       seconds(10)},
      // Immutable: even root can create no file in it, so SQLite cannot make
      // the rollback journal it needs for every write; reads go on.
      {"the journal's directory takes no new file", [&] { return chattr("+i"); },
       [&] { chattr("-i"); },
       "журнал отклонит платёж (-4): журнал " + journal() +
           " не принимает запись : unable to open database file",
       seconds(3)},
  };
  int cheque = 30;
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    ASSERT_TRUE(fault.make());
    {
      const Cleanup undo(fault.undo);
      Clock::duration took{};
      ExpectStatusLine(check("10", &took), 2, "CRITICAL", fault.fragment, Perfdata::kJournal);
      EXPECT_LT(took, fault.limit);
      EXPECT_EQ(pay(std::to_string(++cheque))["err"], "-4") << "a payment meets what the check saw";
    }
    expectHealthy();
    EXPECT_EQ(pay(std::to_string(++cheque))["err"], "0");
  }
}

// A row that holds a request and no reply, and that nothing settled later,
// is WARNING until something settles its order; the counts are in the
// performance data.
TEST_F(MonitoredDaemon, RowsWithoutAReplyAreWarningWithTheirCount) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  EXPECT_EQ(pay("41")["err"], "0");
  const ProcessResult paid = check("10");
  ExpectStatusLine(paid, 0, "OK", "процессинг на связи", Perfdata::kJournal);
  EXPECT_NE(paid.out.find(" pending=1 unsettled=0;0 "), std::string::npos) << paid.out;

  {
    SqliteShell shell(journal());
    ASSERT_TRUE(shell.exec(
        "insert into ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, Request) values"
        " ('20261210100000#40#3', '20261210100000', 3, '40', '{\"PayBonus\":{}}')"));
  }
  const ProcessResult cut = check("10");
  ExpectStatusLine(cut, 1, "WARNING",
                   "NORVALEN WARNING - операций в журнале без ответа: 1 (сверьте с "
                   "процессингом: norvalen-journal unfinished); процессинг на связи |",
                   Perfdata::kJournal);
  EXPECT_NE(cut.out.find(" pending=2 unsettled=1;0 "), std::string::npos) << cut.out;

  {
    SqliteShell shell(journal());
    ASSERT_TRUE(shell.exec("update ALL_OPERATIONS set Response = '{\"err\":\"3\"}',"
                           " ErrorCode = 0 where ID = '20261210100000#40#3'"));
  }
  expectHealthy();
}

// While another program holds the journal, the watch finds it held (after
// the 5 s a payment waits) without ever keeping the operation lock through
// that wait: a Connect, which asks for an examination, and a CardInfo
// right after it, which needs no journal, are answered at once.
TEST_F(MonitoredDaemon, AHeldJournalNeverKeepsACommandWaitingForTheWatch) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  expectHealthy();
  SqliteShell shell(journal());
  ASSERT_TRUE(shell.exec("BEGIN EXCLUSIVE"));
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon_.port()));
  for (const char* request :
       {R"({"TVL":{"Connect":{}}})", R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})",
        R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})"}) {
    SCOPED_TRACE(request);
    const auto asked = Clock::now();
    ASSERT_TRUE(pos.sendRaw(request));
    const std::optional<std::string> line = pos.readLine(seconds(30));
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("err":"0")"), std::string::npos) << *line;
    EXPECT_LT(Clock::now() - asked, seconds(2)) << "the command waited for the journal watch";
  }
  // And the watch still tells what a payment meets.
  const ProcessResult held = check("15");
  EXPECT_EQ(held.status, ExitStatus::Exited(2)) << held.out << held.err;
  EXPECT_NE(held.out.find("database is locked"), std::string::npos) << held.out;
}

// The journal on a small file system of the test's own, in a private mount
// namespace: below a tenth free is WARNING, full is CRITICAL (the payment's
// write fails), and room again is OK.
TEST_F(MonitoredDaemon, AFileSystemNearlyFullIsWarningAndFullIsCritical) {
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "unshare(CLONE_NEWNS): " << std::strerror(errno)
                                     << " (the test needs root to make a full disk)";
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  TempDir disk;
  ASSERT_EQ(mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=2m,mode=0700"), 0)
      << "mount tmpfs: " << std::strerror(errno);
  Cleanup unmount([&] {
    daemon_.stop();
    umount2(disk.path().c_str(), MNT_DETACH);
  });
  ASSERT_NO_FATAL_FAILURE(startBoth(disk.path()));
  expectHealthy();

  // Leaves `keep` bytes free.
  const std::string filler = disk.path() + "/filler";
  auto fillTo = [&](long long keep) {
    struct statvfs space {};
    ASSERT_EQ(statvfs(disk.path().c_str(), &space), 0);
    long long extra = static_cast<long long>(space.f_bavail) * space.f_frsize - keep;
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (extra > 0 && out.write(block.data(), std::min<long long>(extra, 4096)) && out.flush()) {
      extra -= 4096;
    }
  };
  ASSERT_NO_FATAL_FAILURE(fillTo(128 * 1024));
  ExpectStatusLine(check("10"), 1, "WARNING", "на файловой системе журнала свободно 0.1 МБ из 2.0 МБ, меньше 10%",
                   Perfdata::kJournal);

  ASSERT_NO_FATAL_FAILURE(fillTo(0));
  ExpectStatusLine(check("10"), 2, "CRITICAL",
                   "журнал отклонит платёж (-4): журнал " + journal() +
                       " не принимает запись : database or disk is full",
                   Perfdata::kJournal);
  EXPECT_EQ(pay("51")["err"], "-4");

  ASSERT_EQ(unlink(filler.c_str()), 0);
  expectHealthy();
  EXPECT_EQ(pay("52")["err"], "0");
}

// What the check cannot vouch for is never OK: a status file it may not
// read, one that is not the daemon's, one the daemon does not renew, none
// at all. Each is told within the time limit; the right file then is OK.
TEST_F(MonitoredDaemon, AStatusFileThatDoesNotTellIsNeverOk) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  const std::string secret = place_.file("secret");
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  const std::string stale = place_.writeFile(
      "stale-health", R"({"checked_ms":1,"writable":true,"refusal":"","pending":0,"unsettled":0,)"
                      R"("journal_bytes":1,"free_bytes":1,"total_bytes":1})");
  const struct {
    std::string file;
    int status;
    std::string state;
    std::string fragment;
  } cases[] = {
      {secret + "/journal-health", 3, "UNKNOWN", "состояние журнала не прочитано: не открыть файл " +
                                                     secret + "/journal-health : Permission denied"},
      {place_.writeFile("not-json", "{\"checked_ms\":"), 3, "UNKNOWN",
       "не содержит объекта JSON"},
      {place_.writeFile("other-json", "{\"a\":1}"), 3, "UNKNOWN", "не похож на состояние журнала"},
      {stale, 2, "CRITICAL", "демон не сообщил состояние журнала в пределе времени проверки (файл " +
                                 stale + " не обновлён)"},
      {place_.file("none"), 3, "UNKNOWN", "нет файла состояния журнала " + place_.file("none")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(::chmod(c.file.c_str(), 0644) == 0 || errno == ENOENT, true);
    const auto started = Clock::now();
    const ProcessResult result = run_check_as_monitor(
        at_port(daemon_.port(), {"-t", "1.5", "-j", c.file}));
    ExpectStatusLine(result, c.status, c.state, c.fragment, Perfdata::kRtt);
    EXPECT_LT(Clock::now() - started, seconds(3));
  }
  expectHealthy();
}

}  // namespace
