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
#include "support/sim_daemon_pos.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

class DaemonAmounts : public SimDaemonPos {
 protected:
  void SetUp() override { startBoth(); }

  // The "PayBonus" slot of the reply to a payment of the one cheque line
  // `line` (JSON text); null when no reply came.
  Json::Value pay(const std::string& line) {
    const std::string request =
        R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[)" + line +
        R"(],"Transact":{"ID":"17","DateTime":"20261211100000","Location":"12"}}}})";
    return AskReply(pos, request, seconds(10))["TVL"]["PayBonus"];
  }

  int journalRows() const {
    return std::stoi(Query(daemon.journalPath(), "select count(*) from ALL_OPERATIONS")[0][0]);
  }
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
