// What strangers' requests may cost the daemon's memory, over real TCP: 128
// connections each sending the largest request the framer takes, made of as
// many JSON values as fit, keep the daemon's peak resident memory under the
// bound documented in docs/operations.md, and a good request is served
// afterwards; the largest real request, a cheque of 1000 lines, is paid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/request_framer.h"
#include "service/session.h"
#include "support/daemon_process.h"
#include "support/proc_status.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

// The bound of docs/operations.md. AddressSanitizer keeps freed memory in
// its quarantine (256 MB by default) and shadows every byte, so under it
// the bound is wider; it still catches the gigabytes an unbounded parse
// costs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakResidentKb = 1024 * 1024;
#else
constexpr long kPeakResidentKb = 256 * 1024;
#endif

// `head` + "0,0,…,0" + `tail`, exactly `size` bytes.
std::string zeros_request(const std::string& head, const std::string& tail, std::size_t size) {
  std::string text = head;
  const std::size_t body = size - head.size() - tail.size();
  text.reserve(size);
  for (std::size_t i = 0; i < body; ++i) text += i % 2 == 0 ? '0' : ',';
  if (text.back() == ',') text.back() = ' ';
  return text + tail;
}

// The reply's error code at "ERROR" (the envelope error) or at
// TVL/<command>; "" when the line is no reply.
std::string reply_err(const std::optional<std::string>& line, const char* command) {
  Json::Value reply;
  if (!line || !JsonParse(*line, reply) || !reply.isObject()) return "";
  if (reply.isMember("ERROR")) return "ERROR " + reply["ERROR"]["err"].asString();
  return reply["TVL"][command]["err"].asString();
}

TEST(DaemonMemory, HostileRequestsOn128ConnectionsStayUnderTheBoundAndAGoodOneFollows) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  const pid_t pid = daemon.process().pid();

  // The largest request the framer takes, once bare and once where a
  // command's block is read, and the most values a request may hold, which
  // the reader parses.
  const std::size_t size = RequestFramer::kMaxRequest;
  const std::string requests[] = {
      zeros_request("[", "]", size),
      zeros_request(R"({"TVL":{"Connect":[)", "]}}", size),
      zeros_request("[", "]", 2 * RequestFramer::kMaxValues - 1),
  };

  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < kMaxSessions; ++i) {
    clients.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(clients.back()->connect(daemon.port())) << i;
  }
  // Sent from several threads at once, so that the sessions parse together.
  std::vector<std::thread> senders;
  const int kSenders = 8;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < kMaxSessions; i += kSenders) clients[i]->sendRaw(requests[i % 3]);
    });
  }
  for (std::thread& t : senders) t.join();
  for (int i = 0; i < kMaxSessions; ++i) {
    EXPECT_EQ(reply_err(clients[i]->readLine(seconds(30)), "Connect"), "ERROR -1") << i;
  }
  const std::optional<long> peak = PeakResidentKb(pid);
  ASSERT_TRUE(peak);
  std::printf("[ memory   ] peak resident %ld kB\n", *peak);
  EXPECT_LT(*peak, kPeakResidentKb) << "kB at the peak";

  // Every connection goes on: a good request on the same connection, and
  // on a new one, is served.
  ASSERT_TRUE(clients.front()->sendRaw(R"({"TVL":{"Connect":{}}})"));
  EXPECT_EQ(reply_err(clients.front()->readLine(seconds(10)), "Connect"), "0");
  ASSERT_TRUE(clients.back()->sendRaw(R"({"TVL":{"Connect":{}}})"));
  EXPECT_EQ(reply_err(clients.back()->readLine(seconds(10)), "Connect"), "0");
  clients.clear();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}}})"));
  EXPECT_EQ(reply_err(pos.readLine(seconds(10)), "Connect"), "0");
}

// One line of a cheque with every member a POS sends.
std::string cheque_line(int n) {
  const std::string id = std::to_string(n);
  return R"({"intid":")" + id + R"(","art":"4600)" + id + R"(","flag":"1","title":"Товар )" + id +
         R"(","cnt":"1","price":"95","base_price":"100","points":"5","pay":"0","sum":"95",)"
         R"("payinfo":"","Card":"","CheckId":"1"})";
}

TEST(DaemonMemory, TheLargestRealRequestAChequeOf1000LinesIsPaid) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  std::string lines;
  for (int n = 1; n <= 1000; ++n) lines += (n > 1 ? "," : "") + cheque_line(n);
  const std::string request = R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[)" +
                              lines +
                              R"(],"Transact":{"ID":"17","DateTime":"20261211100000","Location":"12"}}}})";
  ASSERT_LT(request.size(), RequestFramer::kMaxRequest);
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(request));
  EXPECT_EQ(reply_err(pos.readLine(seconds(30)), "PayBonus"), "0");
  // Twice, at once from two connections: the value budget serves both.
  TcpClient other;
  ASSERT_TRUE(other.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(request));
  ASSERT_TRUE(other.sendRaw(request));
  EXPECT_NE(reply_err(pos.readLine(seconds(30)), "PayBonus"), "");
  EXPECT_NE(reply_err(other.readLine(seconds(30)), "PayBonus"), "");
}

}  // namespace
