// The outcome value and the one function that writes the reply slot: the
// reply an operation gives after several rounds of its attempts.
#include <gtest/gtest.h>

#include <string>

#include "base/reply_codes.h"
#include "runner/outcome.h"
#include "util/json_value.h"

namespace {

std::string reply_of(Outcome outcome) {
  Json::Value slot(Json::objectValue);
  slot["stale"] = "from an earlier command";
  PutOutcome(std::move(outcome), slot);
  return JsonOut(slot, false);
}

Outcome no_link_round() {
  Outcome failed;
  failed.result = RC_NO_LINK;
  failed.err = "-1";
  failed.errMsg = kNoAnswerText;
  failed.offline = true;
  failed.members["MemberStatus"] = "00";
  failed.members["Status"] = "A";
  return failed;
}

TEST(Outcome, TheStartingOutcomeIsTheNoLinkReplyAndReplacesTheSlotWhole) {
  EXPECT_EQ(reply_of(Outcome::NoLink()),
            "{\"err\":\"-1\",\"errMsg\":\"Отсутствует соединение\"}\n");
}

TEST(Outcome, ALaterRoundReplacesWhatItSaysAndKeepsWhatItDoesNot) {
  struct Case {
    const char* name;
    Outcome later;
    const char* expected;
  };
  Outcome answered = Outcome::Coded(RC_OK, kSuccessText);
  answered.errInfo = "";
  answered.offline = false;
  answered.infoMsg = "Спасибо";
  Outcome silent;  // a failure without a text or a buffer of its own
  silent.result = RC_TRANSFER;
  silent.err = "23";
  silent.offline = true;
  Outcome card = Outcome::Coded(RC_OK, "");
  card.offline = false;
  card.members["MemberStatus"] = "01";
  card.members["Cards"] = Json::Value(Json::arrayValue);
  const Case cases[] = {
      // The answer clears the offline mark and its texts win; the failed
      // round's own members stay.
      {"answered", answered,
       "{\"InfoMsg\":\"Спасибо\",\"MemberStatus\":\"00\",\"Status\":\"A\",\"err\":\"0\","
       "\"errInfo\":\"\",\"errMsg\":\"Успешное выполнение операции\"}\n"},
      // A failure that says no text keeps the earlier round's.
      {"silent", silent,
       "{\"MemberStatus\":\"00\",\"Offline\":\"1\",\"Status\":\"A\",\"err\":\"23\","
       "\"errMsg\":\"Нет связи\"}\n"},
      // The command's own members replace the earlier ones of the same name.
      {"card", card,
       "{\"Cards\":[],\"MemberStatus\":\"01\",\"Status\":\"A\",\"err\":\"0\",\"errMsg\":\"\"}\n"},
  };
  for (const Case& c : cases) {
    const Outcome told = Outcome::Later(c.later, no_link_round());
    EXPECT_EQ(told.result, c.later.result) << c.name;
    EXPECT_EQ(reply_of(told), c.expected) << c.name;
  }
}

}  // namespace
