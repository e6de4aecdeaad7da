// Amounts that are no finite number, as a POS sends them to the real daemon
// over TCP with the real simulator as the centre: the payment is refused as
// a format failure, nothing reaches the centre and nothing is journalled,
// and the connection takes a good payment right after.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

class DaemonAmounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start()) << sim.error();
    ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
    ASSERT_TRUE(pos.connect(daemon.port()));
  }

  // The "PayBonus" slot of the reply to a payment of the one cheque line
  // `line` (JSON text); null when no reply came.
  Json::Value pay(const std::string& line) {
    const std::string request =
        R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[)" + line +
        R"(],"Transact":{"ID":"17","DateTime":"20261211100000","Location":"12"}}}})";
    EXPECT_TRUE(pos.sendRaw(request));
    std::optional<std::string> reply = pos.readLine(seconds(10));
    if (!reply) {
      ADD_FAILURE() << "no reply to " << request;
      return Json::Value();
    }
    Json::Value parsed;
    EXPECT_TRUE(JsonParse(*reply, parsed)) << *reply;
    return parsed["TVL"]["PayBonus"];
  }

  int journalRows() const {
    return std::stoi(Query(daemon.journalPath(), "select count(*) from ALL_OPERATIONS")[0][0]);
  }

  TavrelSim sim;
  NorvalenDaemon daemon;
  TcpClient pos;
};

TEST_F(DaemonAmounts, ANonFiniteAmountIsRefusedUnsentAndUnjournalledAndAGoodPaymentFollows) {
  const char* const bad_lines[] = {
      R"({"art":"1","price":"1e400","base_price":"100","cnt":"2"})",
      R"({"art":"1","price":"95","base_price":"100","cnt":"nan"})",
  };
  for (const char* line : bad_lines) {
    SCOPED_TRACE(line);
    const Json::Value slot = pay(line);
    EXPECT_EQ(slot["err"], "3");
    EXPECT_EQ(slot["errMsg"], "Неверный формат команды");
  }
  EXPECT_TRUE(sim.bodiesOf("PayBonus").empty()) << "the centre got a payment body";
  EXPECT_EQ(journalRows(), 0);

  const Json::Value slot = pay(R"({"art":"1","price":"95","base_price":"100","cnt":"2"})");
  EXPECT_EQ(slot["err"], "0");
  const std::vector<Json::Value> bodies = sim.bodiesOf("PayBonus");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["PayBonus"]["sum"], "10.00");
  EXPECT_EQ(journalRows(), 1);
}

}  // namespace
