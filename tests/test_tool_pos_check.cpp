// norvalen-pos --check, the health check that monitoring agents run: the
// real tool against the real daemon and tavrel-sim, and against plain
// sockets that stand for a daemon that hangs or for something else on its
// port. Every run must print exactly one status line on standard output and
// exit with the state's conventional status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "support/tcp_client.h"  // FindFreeTcpPort
#include "util/convert.h"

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

enum class Perfdata { kRtt, kNone };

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
  const std::regex form(perfdata == Perfdata::kRtt
                            ? "NORVALEN " + state + " - [^|\\n]+ \\|rtt=[0-9]+\\.[0-9]ms\\n"
                            : "NORVALEN " + state + " - [^|\\n]+\\n");
  EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_NE(line.find(fragment), std::string::npos) << line;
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
  const std::vector<std::string> args = at_port(daemon.port(), {"-t", "10"});

  const std::size_t before = sim.bodiesOf("Connect").size();
  ExpectStatusLine(run_check(args), 0, "OK", "NORVALEN OK - процессинг на связи |rtt=",
                   Perfdata::kRtt);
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
    ExpectStatusLine(result, 1, "WARNING", refusal.fragment, Perfdata::kRtt);
    EXPECT_LT(result.out.size(), refusal.maxLineBytes) << result.out;
  }

  ASSERT_TRUE(sim.reset());
  ExpectStatusLine(run_check(args), 0, "OK", "процессинг на связи", Perfdata::kRtt);
}

// The daemon runs, but nothing listens where its centre should be.
TEST(PosCheck, CentreDownIsWarning) {
  const int closedPort = FindFreeTcpPort();
  ASSERT_GT(closedPort, 0);
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start("http://127.0.0.1:" + std::to_string(closedPort) + "/"))
      << daemon.error();
  const ProcessResult result = run_check(at_port(daemon.port(), {"-t", "10"}));
  ExpectStatusLine(result, 1, "WARNING", "нет связи с процессингом (err ", Perfdata::kRtt);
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
    ExpectStatusLine(run_check(at_port(daemon.port(), d.matching)), 0, "OK",
                     "процессинг на связи", Perfdata::kRtt);
    ExpectStatusLine(run_check(at_port(daemon.port(), d.mismatching)), 3, "UNKNOWN",
                     "не принял запрос проверки (err -2): ", Perfdata::kRtt);
  }
}

// Bad usage is UNKNOWN, told on the status line, and nothing is sent; the
// same mistakes without --check keep the tool's usual status 1.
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
       {std::vector<std::string>{"-q", "-p", port}, {"-p", port, "--verbose"}, {"-p", "0", "x"}}) {
    const ProcessResult result = RunProcess(NORVALEN_POS_BIN, args, seconds(20));
    EXPECT_EQ(result.status, ExitStatus::Exited(1)) << result.err;
    EXPECT_EQ(result.out, "");
  }
  const ProcessResult help = RunProcess(NORVALEN_POS_BIN, {"--check", "-h"}, seconds(20));
  EXPECT_EQ(help.status, ExitStatus::Exited(0));
  EXPECT_NE(help.out.find("--check"), std::string::npos) << help.out;
}

}  // namespace
