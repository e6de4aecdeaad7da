// SimDaemonPos: the usual stage of a daemon test: tavrel-sim as the centre,
// the real daemon pointed at it, and one POS connection to the daemon.
//
//   class Payments : public SimDaemonPos {};
//   TEST_F(Payments, ...) {
//     startBoth();
//     EXPECT_EQ(AskReply(pos, kConnect, seconds(10))["TVL"]["Connect"]["err"], "0");
//   }
//
// AskReply serves any POS connection, fixture or not.
#ifndef NORVALEN_TESTS_SUPPORT_SIM_DAEMON_POS_H_
#define NORVALEN_TESTS_SUPPORT_SIM_DAEMON_POS_H_

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/daemon_process.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"

class SimDaemonPos : public ::testing::Test {
 protected:
  // Starts the simulator, then the daemon with `extra` on its configuration,
  // and connects the POS; each step that fails is a fatal test failure.
  void startBoth(const Json::Value& extra = Json::Value());

  TavrelSim sim;
  NorvalenDaemon daemon;
  TcpClient pos;
};

// Sends `request` on `pos` and returns its one reply line, parsed. Null, and
// a test failure, when it cannot be sent, no line comes within `wait`, or
// the line is no JSON.
Json::Value AskReply(TcpClient& pos, const std::string& request, std::chrono::milliseconds wait);

#endif  // NORVALEN_TESTS_SUPPORT_SIM_DAEMON_POS_H_
