// The POS port of the real daemon: the one address it listens on
// ("ListenAddress"), the clients it serves ("AllowedClients"), and values of
// either key that stop the start.
//
// Other hosts are played by other loopback addresses: on Linux the whole of
// 127.0.0.0/8 answers on lo, so a client socket bound to 127.0.0.3 reaches
// the daemon from 127.0.0.3. Each test first checks that this holds here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "socket/socket.h"
#include "support/daemon_process.h"
#include "support/json_text.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kConnect = "{\"TVL\":{\"Connect\":{}}}";
const char* const kReadyLine = "Сервер инициализирован и готов к принятию соединений на порту ";

sockaddr_in address_of(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) ADD_FAILURE() << "bad ip " << ip;
  return address;
}

// A POS connection from a chosen source address, on plain system calls.
class SourceClient {
 public:
  SourceClient() = default;
  ~SourceClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  SourceClient(const SourceClient&) = delete;
  SourceClient& operator=(const SourceClient&) = delete;

  // Connects from `source` (any port) to `destination`:`port`. 0 when
  // connected, else the errno of the failing call.
  int connect(const std::string& source, const std::string& destination, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    const sockaddr_in from = address_of(source, 0);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0) return errno;
    const sockaddr_in to = address_of(destination, port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) return errno;
    return 0;
  }

  // Sends `bytes`; a connection the peer has closed may refuse them, which
  // is no failure here: what the peer answers is read by readToEnd.
  void send(const std::string& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Reads until a line feed arrives (kLine), the peer closes or resets the
  // connection (kClosed), or `timeout` passes (kTimeout); what arrived is in
  // `*bytes`.
  enum class End { kLine, kClosed, kTimeout };
  End read(std::string* bytes, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (bytes->find('\n') != std::string::npos) return End::kLine;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return End::kTimeout;
      pollfd wanted{fd_, POLLIN, 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return End::kTimeout;
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return End::kClosed;  // end of file, or a reset
      bytes->append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
};

// Empty when a listener bound to `ip` accepts a connection that comes from
// `ip`; otherwise why not.
std::string loopback_alias_problem(const std::string& ip) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = address_of(ip, 0);
  socklen_t length = sizeof(address);
  std::string problem;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    problem = std::strerror(errno);
  } else {
    SourceClient client;
    const int error = client.connect(ip, ip, ntohs(address.sin_port));
    if (error != 0) problem = std::strerror(error);
  }
  ::close(listener);
  if (problem.empty()) return "";
  return ip + " does not answer on this host (" + problem +
         "): these tests play other hosts with the loopback addresses of 127.0.0.0/8, which "
         "Linux answers on lo without setup";
}

// True when the Connect sent on `client` is answered with one JSON line.
bool served(SourceClient& client) {
  client.send(kConnect);
  std::string bytes;
  if (client.read(&bytes, seconds(10)) != SourceClient::End::kLine) return false;
  Json::Value reply;
  return JsonParse(bytes.substr(0, bytes.find('\n')), reply) && reply["TVL"].isMember("Connect");
}

// True when `client`'s connection is closed with no byte sent back, even
// after a request.
bool closed_unanswered(SourceClient& client, std::string* bytes) {
  client.send(kConnect);
  return client.read(bytes, seconds(5)) == SourceClient::End::kClosed && bytes->empty();
}

// The listening socket itself, before the daemon is built on it.
TEST(ListenerSocket, BindsTheGivenAddressOnlyAndRefusesTextThatIsNoAddress) {
  ASSERT_EQ(loopback_alias_problem("127.0.0.2"), "");
  for (const char* bad : {"abc", "127.0.0.1:1", "127.1", "::1"}) {
    try {
      TCPServerSocket server(bad, static_cast<unsigned short>(FindFreeTcpPort()), 4);
      ADD_FAILURE() << bad << " was taken";
    } catch (const SocketException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Неверный адрес IPv4: ") + bad);
    }
  }
  const int port = FindFreeTcpPort();
  TCPServerSocket server("127.0.0.2", static_cast<unsigned short>(port), 4);
  SourceClient elsewhere;
  EXPECT_EQ(elsewhere.connect("127.0.0.1", "127.0.0.1", port), ECONNREFUSED);
  SourceClient there;
  ASSERT_EQ(there.connect("127.0.0.3", "127.0.0.2", port), 0);
  std::unique_ptr<TCPSocket> accepted = server.accept();
  EXPECT_EQ(accepted->getForeignAddress(), "127.0.0.3");
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
      ASSERT_EQ(loopback_alias_problem(ip), "");
    }
    ASSERT_TRUE(sim.start()) << sim.error();
  }

  TavrelSim sim;
};

TEST_F(Listener, ListenAddressServesThatAddressOnly) {
  struct Case {
    const char* name;
    const char* extra;
    const char* info;  // the line before the ready line
    std::vector<const char*> served;
    std::vector<const char*> refused;
  } cases[] = {
      {"absent: every address", "{}",
       "Подключения POS принимаются на всех адресах IPv4, от любых клиентов",
       {"127.0.0.1", "127.0.0.2"},
       {}},
      {"blank: every address", R"({"ListenAddress": " "})",
       "Подключения POS принимаются на всех адресах IPv4, от любых клиентов",
       {"127.0.0.1", "127.0.0.2"},
       {}},
      {"127.0.0.1", R"({"ListenAddress": "127.0.0.1"})",
       "Подключения POS принимаются на адресе 127.0.0.1, от любых клиентов",
       {"127.0.0.1"},
       {"127.0.0.2", "127.0.0.3"}},
      {"127.0.0.2", R"({"ListenAddress": " 127.0.0.2 "})",
       "Подключения POS принимаются на адресе 127.0.0.2, от любых клиентов",
       {"127.0.0.2"},
       {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(sim.url(), ParseJson(c.extra))) << daemon.error();
    const std::string out = daemon.process().stdoutText();
    EXPECT_TRUE(Contains(out, std::string(c.info) + "\n")) << out;
    EXPECT_LT(out.find(c.info), out.find(kReadyLine)) << "told before the ready line";
    // The unhappy side first, so that a refusal cannot be a daemon not yet up.
    for (const char* destination : c.refused) {
      SourceClient client;
      EXPECT_EQ(client.connect("127.0.0.1", destination, daemon.port()), ECONNREFUSED)
          << destination;
    }
    for (const char* destination : c.served) {
      SourceClient client;
      ASSERT_EQ(client.connect("127.0.0.1", destination, daemon.port()), 0) << destination;
      EXPECT_TRUE(served(client)) << destination << "\n" << daemon.error();
    }
  }
}

TEST_F(Listener, AllowListClosesOtherClientsUnansweredAndLogsEachOnceAMinute) {
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url(), ParseJson(R"({"AllowedClients": "127.0.0.2"})")))
      << daemon.error();
  EXPECT_TRUE(Contains(daemon.process().stdoutText(),
                       "Подключения POS принимаются на всех адресах IPv4, только от клиентов "
                       "AllowedClients: 127.0.0.2\n"))
      << daemon.error();

  // Three tries from 127.0.0.3 and two from 127.0.0.1 within the minute.
  for (const char* source : {"127.0.0.3", "127.0.0.3", "127.0.0.1", "127.0.0.3", "127.0.0.1"}) {
    SourceClient refused;
    ASSERT_EQ(refused.connect(source, "127.0.0.1", daemon.port()), 0) << source;
    std::string bytes;
    EXPECT_TRUE(closed_unanswered(refused, &bytes)) << source << " got: " << bytes;
  }
  // Then the allowed one is served; it is accepted after the refused ones,
  // so their lines are written by the time it has its reply.
  SourceClient allowed;
  ASSERT_EQ(allowed.connect("127.0.0.2", "127.0.0.1", daemon.port()), 0);
  EXPECT_TRUE(served(allowed)) << daemon.error();

  const std::string out = daemon.process().stdoutText();
  const std::string err = daemon.process().stderrText();
  for (const char* source : {"127.0.0.3", "127.0.0.1"}) {
    const std::string line =
        std::string("Отказ в подключении: адрес ") + source + " не входит в AllowedClients\n";
    EXPECT_EQ(CountOf(out, line), 1u) << source << "\n" << out;
    EXPECT_EQ(CountOf(err, line), 1u) << source << "\n" << err;
    // No session was opened for it.
    EXPECT_FALSE(Contains(out, std::string("Подключение клиента ") + source + ":")) << out;
  }
  EXPECT_EQ(CountOf(out, "Отказ в подключении"), 2u) << out;
  EXPECT_EQ(CountOf(out, "Подключение клиента 127.0.0.2:"), 1u) << out;
}

TEST_F(Listener, ANetworkInTheAllowListServesEveryAddressInIt) {
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url(), ParseJson(R"({"ListenAddress": "127.0.0.1",
                                               "AllowedClients": " 127.0.0.2/31 , 127.0.0.9 "})")))
      << daemon.error();
  EXPECT_TRUE(Contains(daemon.process().stdoutText(),
                       "Подключения POS принимаются на адресе 127.0.0.1, только от клиентов "
                       "AllowedClients: 127.0.0.2/31, 127.0.0.9\n"))
      << daemon.error();
  struct Case {
    const char* source;
    bool served;
  } cases[] = {
      {"127.0.0.4", false}, {"127.0.0.2", true}, {"127.0.0.1", false},
      {"127.0.0.3", true},  {"127.0.0.9", true}, {"127.0.0.8", false},
  };
  for (const Case& c : cases) {
    SourceClient client;
    ASSERT_EQ(client.connect(c.source, "127.0.0.1", daemon.port()), 0) << c.source;
    std::string bytes;
    if (c.served) {
      EXPECT_TRUE(served(client)) << c.source << "\n" << daemon.error();
    } else {
      EXPECT_TRUE(closed_unanswered(client, &bytes)) << c.source << " got: " << bytes;
    }
  }
}

TEST_F(Listener, AValueThatCannotBeReadStopsTheStartNamingTheKey) {
  struct Case {
    const char* extra;
    const char* key;
    const char* value;  // as the line quotes it
  } cases[] = {
      {R"({"ListenAddress": "abc"})", "ListenAddress", "\"abc\""},
      {R"({"ListenAddress": "127.0.0.1:54122"})", "ListenAddress", "\"127.0.0.1:54122\""},
      {R"({"ListenAddress": "127.0.0.0/8"})", "ListenAddress", "\"127.0.0.0/8\""},
      {R"({"ListenAddress": "localhost"})", "ListenAddress", "\"localhost\""},
      {R"({"ListenAddress": "::1"})", "ListenAddress", "\"::1\""},
      {R"({"ListenAddress": 2130706433})", "ListenAddress", "2130706433"},
      {R"({"AllowedClients": "10.0.0.1/8"})", "AllowedClients", "\"10.0.0.1/8\""},
      {R"({"AllowedClients": "127.0.0.1, 10.0.0.0/33"})", "AllowedClients",
       "\"127.0.0.1, 10.0.0.0/33\""},
      {R"({"AllowedClients": "127.0.0.1,"})", "AllowedClients", "\"127.0.0.1,\""},
      {R"({"AllowedClients": "127.0.0.1 127.0.0.2"})", "AllowedClients",
       "\"127.0.0.1 127.0.0.2\""},
      {R"({"AllowedClients": "касса-2"})", "AllowedClients", "\"касса-2\""},
      {R"({"AllowedClients": ["127.0.0.1"]})", "AllowedClients", "[\"127.0.0.1\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    NorvalenDaemon daemon;
    daemon.writeConfig(sim.url(), ParseJson(c.extra));
    ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
    EXPECT_EQ(daemon.process().wait(seconds(10)), ExitStatus::Exited(1)) << daemon.error();
    const std::string err = daemon.process().stderrText();
    EXPECT_EQ(CountOf(err, "\n"), 1u) << "one line:\n" << err;
    const std::string named = std::string("Неверное значение ключа ") + c.key + " : " + c.value;
    EXPECT_TRUE(Contains(err, named)) << err;
    EXPECT_TRUE(Contains(daemon.process().stdoutText(), named)) << daemon.error();
    EXPECT_FALSE(Contains(daemon.process().stdoutText(), kReadyLine)) << daemon.error();
  }
  // Stopped before the runner started: the centre never heard of them.
  const Json::Value seen = sim.requests();
  ASSERT_TRUE(seen.isArray()) << sim.error();
  EXPECT_EQ(seen.size(), 0u) << seen;

  // A background start reports the same line and leaves no pid file.
  {
    NorvalenDaemon daemon;
    daemon.writeConfig(sim.url(), ParseJson(R"({"AllowedClients": "10.0.0.1/8"})"));
    Process launcher;
    ASSERT_TRUE(launcher.start(NORVALEN_BIN, {"-c", daemon.configPath()}));
    EXPECT_EQ(launcher.wait(seconds(20)), ExitStatus::Exited(1)) << launcher.stderrText();
    const std::string named = "Неверное значение ключа AllowedClients : \"10.0.0.1/8\"";
    EXPECT_TRUE(Contains(launcher.stderrText(), named)) << launcher.stderrText();
    EXPECT_TRUE(Contains(ReadFile(daemon.dir().file("norvalen.err")).value_or(""), named));
    EXPECT_FALSE(ReadFile(daemon.dir().file("norvalen.pid")).has_value());
  }

  // Good values of both keys start.
  NorvalenDaemon good;
  ASSERT_TRUE(good.start(sim.url(), ParseJson(R"({"ListenAddress": "127.0.0.1",
                                            "AllowedClients": "127.0.0.1, 192.168.1.0/24"})")))
      << good.error();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(good.port()));
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_TRUE(pos.readLine(seconds(10)).has_value()) << good.error();
}

TEST_F(Listener, AnAddressThisHostDoesNotHaveStopsTheStartNamingIt) {
  // 192.0.2.1 is kept for documentation: no host should have it.
  const char* const absent = "192.0.2.1";
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = address_of(absent, 0);
    const int bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    ::close(probe);
    ASSERT_NE(bound, 0) << "this host has " << absent << ": the test needs an address it has not";
    ASSERT_EQ(error, EADDRNOTAVAIL) << std::strerror(error);
  }
  NorvalenDaemon daemon;
  daemon.writeConfig(sim.url(), ParseJson(R"({"ListenAddress": "192.0.2.1"})"));
  ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
  EXPECT_EQ(daemon.process().wait(seconds(20)), ExitStatus::Exited(1)) << daemon.error();
  const std::string err = daemon.process().stderrText();
  EXPECT_TRUE(Contains(err, "Ошибка привязки к номеру порта: ")) << err;
  EXPECT_TRUE(Contains(err, " : адрес 192.0.2.1 : порт " + std::to_string(daemon.port()) + "\n"))
      << err;
  EXPECT_FALSE(Contains(daemon.process().stdoutText(), kReadyLine)) << daemon.error();
}

}  // namespace
