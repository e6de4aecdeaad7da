// norvalen-wan-relay (bench/wan_relay.cpp), the benchmark's distant centre:
// the WAN figures of scripts/bench --rtt are only as true as its delays.
// A new connection costs a handshake round trip and each exchange one more;
// each chunk arrives half a round trip after it left, whatever else is on
// the way, and connections do not wait for each other; every byte arrives
// in order, TLS included; an end of stream is passed on; and a side that
// does not read makes it stop reading instead of growing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/proc.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"

#ifndef NORVALEN_WAN_RELAY_BIN
#error "bench/CMakeLists.txt gives this test the relay's path"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds kRtt(100);

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class RelayProcess {
 public:
  // Starts the relay in front of 127.0.0.1:`upstreamPort`; `extra` options
  // after the round trip and the upstream.
  bool start(milliseconds rtt, int upstreamPort, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--rtt", std::to_string(rtt.count()), "--upstream",
                                     "127.0.0.1:" + std::to_string(upstreamPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!process_.start(NORVALEN_WAN_RELAY_BIN, args) ||
        !process_.waitForStdout("\n", std::chrono::seconds(10))) {
      return false;
    }
    const std::string out = process_.stdoutText();
    const size_t colon = out.rfind(':', out.find('\n'));
    port_ = colon == std::string::npos ? 0 : std::atoi(out.c_str() + colon + 1);
    return port_ > 0;
  }
  int port() const { return port_; }
  Process& process() { return process_; }

 private:
  Process process_;
  int port_ = 0;
};

// A listening socket on a free loopback port, for an upstream the test
// plays itself.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The next connection, or -1 when none comes within `wait`.
  int accept(milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The third value of a tcp_rmem / tcp_wmem line: the most the kernel lets
// one socket buffer grow to.
long KernelBufferMax(const char* path) {
  std::ifstream in(path);
  long low = 0, usual = 0, most = 0;
  in >> low >> usual >> most;
  return most;
}

// An upstream that echoes what it reads on one connection and closes at
// the end of the stream; after five seconds without a byte it gives up, so
// that a lost end fails a test instead of hanging it.
class Echo {
 public:
  explicit Echo(Listener* upstream) : thread_([this, upstream] { serve(upstream); }) {}
  ~Echo() { finish(); }
  // Waits for the echo to end; true when it ended because the stream did.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return sawEnd_;
  }

 private:
  void serve(Listener* upstream) {
    const int fd = upstream->accept(std::chrono::seconds(10));
    if (fd < 0) return;
    char buffer[16384];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0) sawEnd_ = true;
      if (n <= 0 || send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    close(fd);
  }

  bool sawEnd_ = false;
  std::thread thread_;
};

TEST(WanRelay, ANewConnectionCostsTwoRoundTripsAndAKeptOneOne) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  RelayProcess relay;
  ASSERT_TRUE(relay.start(kRtt, sim.port())) << relay.process().stderrText();

  httplib::Client client("127.0.0.1", relay.port());
  client.set_keep_alive(true);
  Clock::time_point start = Clock::now();
  httplib::Result first = client.Get("/_sim/stats");
  const milliseconds firstTook = Since(start);
  ASSERT_TRUE(first) << "no answer through the relay";
  EXPECT_EQ(first->status, 200);
  // The handshake's round trip, then the request's.
  EXPECT_GE(firstTook, 2 * kRtt);
  EXPECT_LT(firstTook, 3 * kRtt);

  start = Clock::now();
  httplib::Result second = client.Get("/_sim/stats");
  const milliseconds secondTook = Since(start);
  ASSERT_TRUE(second);
  EXPECT_GE(secondTook, kRtt);
  EXPECT_LT(secondTook, 2 * kRtt) << "the open connection paid for a handshake again";
}

TEST(WanRelay, ConnectionsDoNotWaitForEachOther) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  RelayProcess relay;
  ASSERT_TRUE(relay.start(kRtt, sim.port())) << relay.process().stderrText();

  // Four: tavrel-sim's listening queue holds five, and a connection it
  // drops waits a second for the retry, whatever the relay does.
  const int kClients = 4;
  std::vector<int> statuses(kClients, 0);
  std::vector<std::thread> clients;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&statuses, &relay, i] {
      httplib::Client client("127.0.0.1", relay.port());
      httplib::Result res = client.Get("/_sim/stats");
      statuses[i] = res ? res->status : -1;
    });
  }
  for (std::thread& t : clients) t.join();
  const milliseconds took = Since(start);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(statuses[i], 200) << "client " << i;
  // Each takes two round trips; one after the other they would take eight.
  EXPECT_LT(took, 4 * kRtt);
}

TEST(WanRelay, PassesTlsThroughUntouched) {
  TempDir dir;
  const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  const ProcessResult made = RunProcess(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert},
      std::chrono::seconds(60));
  ASSERT_EQ(made.status, ExitStatus::Exited(0))
      << "no certificate without /usr/bin/openssl (scripts/setup installs it): " << made.err;
  TavrelSim sim;
  ASSERT_TRUE(sim.start("", {"--cert", cert, "--key", key})) << sim.error();
  RelayProcess relay;
  ASSERT_TRUE(relay.start(milliseconds(20), sim.port())) << relay.process().stderrText();

  httplib::Client client("https://127.0.0.1:" + std::to_string(relay.port()));
  client.enable_server_certificate_verification(false);
  client.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) {
    httplib::Result res = client.Post("/", R"({"Connect":{}})", "application/json");
    ASSERT_TRUE(res) << "TLS through the relay failed: " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_EQ(sim.stats()["requests"].asInt(), 3);
}

TEST(WanRelay, EachChunkTakesHalfARoundTripWhateverElseIsOnTheWay) {
  Listener upstream;
  ASSERT_GT(upstream.port(), 0);
  RelayProcess relay;
  ASSERT_TRUE(relay.start(kRtt, upstream.port())) << relay.process().stderrText();
  Echo echo(&upstream);
  TcpClient client;
  ASSERT_TRUE(client.connect(relay.port()));

  // The connection is open once a first exchange has come back.
  ASSERT_TRUE(client.sendRaw("open"));
  std::string opened;
  while (opened.size() < 4) {
    pollfd p{client.descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no echo through the relay";
    char buffer[4];
    const ssize_t n = read(client.descriptor(), buffer, 4 - opened.size());
    ASSERT_GT(n, 0);
    opened.append(buffer, static_cast<size_t>(n));
  }

  // A message every 10 ms, ten in flight each way at any time: each comes
  // back one round trip after it left, not later for those in front.
  const int kMessages = 20;
  const milliseconds kGap(10);
  const Clock::time_point start = Clock::now();
  std::vector<milliseconds> latency;
  std::string pending;
  int sent = 0;
  while (static_cast<int>(latency.size()) < kMessages && Since(start) < std::chrono::seconds(10)) {
    const milliseconds next = sent < kMessages ? kGap * sent : milliseconds(1000);
    if (sent < kMessages && Since(start) >= next) {
      ASSERT_TRUE(client.sendRaw(std::string(8, static_cast<char>('a' + sent))));
      ++sent;
      continue;
    }
    pollfd p{client.descriptor(), POLLIN, 0};
    const milliseconds wait = std::max(milliseconds(1), next - Since(start));
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) continue;
    char buffer[256];
    const ssize_t n = read(client.descriptor(), buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the relay ended the connection";
    pending.append(buffer, static_cast<size_t>(n));
    while (pending.size() >= 8) {
      const int index = pending[0] - 'a';
      ASSERT_EQ(index, static_cast<int>(latency.size())) << "messages out of order";
      latency.push_back(Since(start) - kGap * index);
      pending.erase(0, 8);
    }
  }
  ASSERT_EQ(static_cast<int>(latency.size()), kMessages);
  // A busy machine may hold up one or two; a relay that holds a chunk
  // behind others, or one direction behind the other, holds up many.
  int late = 0;
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_GE(latency[i], kRtt) << "message " << i;
    EXPECT_LT(latency[i], 2 * kRtt) << "message " << i;
    if (latency[i] > kRtt + milliseconds(30)) ++late;
  }
  EXPECT_LE(late, 2) << "messages more than 30 ms late";
}

TEST(WanRelay, PassesEveryByteInOrderBeyondItsCapAndThenTheEnd) {
  Listener upstream;
  ASSERT_GT(upstream.port(), 0);
  RelayProcess relay;
  ASSERT_TRUE(relay.start(milliseconds(10), upstream.port(), {"--cap", "4096"}))
      << relay.process().stderrText();
  Echo echo(&upstream);

  std::string sent(512 << 10, '\0');
  std::mt19937 bits(7);
  for (char& c : sent) c = static_cast<char>(bits());
  TcpClient client;
  ASSERT_TRUE(client.connect(relay.port()));
  std::thread writer([&client, &sent] {
    client.sendRaw(sent);
    shutdown(client.descriptor(), SHUT_WR);
  });
  std::string got;
  char buffer[65536];
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    pollfd p{client.descriptor(), POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) continue;
    const ssize_t n = read(client.descriptor(), buffer, sizeof buffer);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_TRUE(echo.finish()) << "the client's end did not reach the upstream";
  EXPECT_TRUE(ended) << "the upstream's end did not reach the client";
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes changed or out of order";
}

TEST(WanRelay, StopsReadingWhileItsCapIsFull) {
  Listener upstream;
  ASSERT_GT(upstream.port(), 0);
  RelayProcess relay;
  const long cap = 65536;
  ASSERT_TRUE(relay.start(milliseconds(10), upstream.port(), {"--cap", std::to_string(cap)}))
      << relay.process().stderrText();
  TcpClient client;
  ASSERT_TRUE(client.connect(relay.port()));
  const int held = upstream.accept(std::chrono::seconds(5));  // accepted, never read
  ASSERT_GE(held, 0);

  // What four socket buffers can hold between the client and the upstream
  // (the client's send buffer, the relay's two, the upstream's receive
  // buffer), plus the cap: a relay that keeps reading takes far more.
  const long wmem = KernelBufferMax("/proc/sys/net/ipv4/tcp_wmem");
  const long rmem = KernelBufferMax("/proc/sys/net/ipv4/tcp_rmem");
  ASSERT_GT(wmem, 0);
  ASSERT_GT(rmem, 0);
  const long bound = 2 * (wmem + rmem) + cap;
  const long offered = 3 * bound;

  const int fd = client.descriptor();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string block(65536, 'x');
  long written = 0;
  Clock::time_point lastProgress = Clock::now();
  while (written < offered && Since(lastProgress) < std::chrono::seconds(1)) {
    const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
    if (n > 0) {
      written += n;
      lastProgress = Clock::now();
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
  close(held);
  EXPECT_LT(written, bound) << "the relay went on reading with its cap full";
  EXPECT_TRUE(relay.process().running());
}

}  // namespace
