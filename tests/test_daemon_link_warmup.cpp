// The centre connection kept warm between cheques, by the real daemon
// against real HTTP/1.1 centres on loopback: a centre that closes idle
// connections gets a new one opened ahead of the next call (and no body
// nobody asked for), a centre that is down is tried once per interval and
// logged once, and a POS command never waits for a warm-up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/daemon_process.h"
#include "support/keepalive_centre.h"
#include "support/loopback_listener.h"
#include "support/sim_daemon_pos.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "support/wait_until.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const char kCardInfo[] = R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})";

Json::Value AskCardInfo(TcpClient& pos) {
  return AskReply(pos, kCardInfo, seconds(30))["TVL"]["CardInfo"];
}

// The roots of the bodies the centre received, in order.
std::string Roots(KeepAliveCentre& centre) {
  std::string roots;
  for (const std::string& body : centre.bodies()) {
    Json::Value v;
    roots += (JsonParse(body, v) && v.isObject() && !v.empty() ? v.getMemberNames().front()
                                                                : "?") +
             " ";
  }
  return roots;
}

// A centre that closes connections idle for a second; after 3.5 s without a
// POS command the next CardInfo comes. With warm-ups it finds a connection
// that the daemon opened meanwhile (one per interval at most, each carrying
// a HEAD and nothing else); without, it opens one itself.
TEST(LinkWarmUp, AConnectionTheCentreClosedIsOpenAgainBeforeTheNextCall) {
  struct Case {
    const char* warmUp;
    bool foundOpen;
  } cases[] = {{"1", true}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("WarmUp ") + c.warmUp);
    KeepAliveCentre centre;
    KeepAliveCentre::Policy closing;
    closing.idleCloseMs = 1000;
    centre.setPolicy(closing);
    ASSERT_TRUE(centre.start());
    NorvalenDaemon daemon;
    Json::Value extra(Json::objectValue);
    extra["WarmUp"] = c.warmUp;
    extra["WarmUpInterval"] = 1;
    ASSERT_TRUE(daemon.start(centre.url(), extra)) << daemon.error();
    TcpClient pos;
    ASSERT_TRUE(pos.connect(daemon.port()));
    EXPECT_EQ(AskCardInfo(pos)["err"], "0");
    std::this_thread::sleep_for(milliseconds(3500));
    EXPECT_EQ(AskCardInfo(pos)["err"], "0");

    EXPECT_EQ(Roots(centre), "Connect CardInfo CardInfo ") << "no body that no POS asked for";
    ASSERT_EQ(centre.onUsedConnection().size(), 3u);
    EXPECT_EQ(centre.onUsedConnection().back(), c.foundOpen);
    if (c.foundOpen) {
      // The centre closed three times; each close was followed by one
      // warm-up on a connection of its own, and nothing more.
      EXPECT_GE(centre.heads(), 3);
      EXPECT_LE(centre.heads(), 4);
      EXPECT_EQ(centre.connections(), 1 + centre.heads());
    } else {
      EXPECT_EQ(centre.heads(), 0);
      EXPECT_EQ(centre.connections(), 2);
    }
  }
}

// A centre that is down: its port accepts and closes at once. The daemon
// starts without it, tries a warm-up once per interval (counted at the
// port), writes the failure to the error log once, and the POS command is
// answered as it would have been without warming.
TEST(LinkWarmUp, ACentreThatIsDownIsTriedOncePerIntervalAndLoggedOnce) {
  int port = 0;
  const int listener = ListenOnLoopback(&port);
  ASSERT_GE(listener, 0);
  std::atomic<int> accepted{0};
  std::thread closer([&] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted;
      ::close(fd);
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  NorvalenDaemon daemon;
  Json::Value extra(Json::objectValue);
  extra["WarmUpInterval"] = 1;
  extra["RetryCount"] = 1;
  ASSERT_TRUE(daemon.start(url, extra)) << daemon.error();
  const int atStart = accepted.load();
  std::this_thread::sleep_for(milliseconds(3500));
  const int warmUps = accepted.load() - atStart;
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  const Json::Value card = AskCardInfo(pos);
  ::shutdown(listener, SHUT_RDWR);
  closer.join();
  ::close(listener);

  EXPECT_GE(warmUps, 3) << "one warm-up per second of the 3.5";
  EXPECT_LE(warmUps, 5) << "one warm-up per second of the 3.5";
  // The call's own failure, in its usual form.
  EXPECT_EQ(card["err"], "14") << card;
  EXPECT_EQ(card["Offline"], "1") << card;
  EXPECT_EQ(card["errInfo"].asString().rfind("CURL-", 0), 0u) << card;
  const std::string err = daemon.process().stderrText();
  EXPECT_EQ(CountOf(err, "Прогрев соединения с процессингом не удался : "), 1u) << err;
  EXPECT_EQ(CountOf(err, "(следующие неудачи прогрева не записываются)"), 1u) << err;
}

// A warm-up that hangs (the centre reads its HEAD and never answers) holds
// the operation lock; a POS command that comes meanwhile is answered as
// fast as on a cold connection, not after the warm-up's time limit.
TEST(LinkWarmUp, APosCommandDuringAWarmUpIsAnsweredWithoutWaitingForIt) {
  KeepAliveCentre centre;
  KeepAliveCentre::Policy policy;
  policy.idleCloseMs = 300;
  policy.stallHead = true;
  centre.setPolicy(policy);
  ASSERT_TRUE(centre.start());
  NorvalenDaemon daemon;
  Json::Value extra(Json::objectValue);
  extra["SendRecvTimeout"] = 20;
  ASSERT_TRUE(daemon.start(centre.url(), extra)) << daemon.error();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(WaitUntil([&] { return centre.heads() > 0; }, milliseconds(5000)))
      << "no warm-up after the centre closed the connection";

  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(AskCardInfo(pos)["err"], "0");
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
  EXPECT_LT(took.count(), 2000) << "the command waited for the warm-up";
  EXPECT_EQ(Roots(centre), "Connect CardInfo ");
  EXPECT_EQ(daemon.process().stderrText().find("Прогрев соединения"), std::string::npos)
      << "a warm-up that gave way is no failure";
}

}  // namespace
