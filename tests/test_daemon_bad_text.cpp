// Outside text that is no request or no answer, through the real daemon
// against the real simulator: nesting deeper than any JSON reader follows
// (from the POS, from the centre, in the configuration), centre answers that
// are JSON but no object, and refusal codes too big for a number. Each is
// judged for what it is, and the daemon goes on serving.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <algorithm>
#include <string>

#include "service/request_framer.h"
#include "support/daemon_process.h"
#include "support/json_text.h"
#include "support/proc.h"
#include "support/sim_daemon_pos.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

const int kDeep = 100000;
const std::string kDeepArrays = std::string(kDeep, '[') + std::string(kDeep, ']');

// One attempt per centre call keeps the failing cases quick.
Json::Value oneAttempt() { return ParseJson(R"({"RetryCount": 1})"); }

// A scripted answer of the simulator for the connection check: `body` is
// sent as it is.
std::string connectAnswer(const std::string& body) {
  Json::Value answer(Json::objectValue);
  answer["root"] = "Connect";
  answer["body"] = body;
  return JsonOut(answer, false);
}

class BadText : public SimDaemonPos {
 protected:
  void startBoth() { SimDaemonPos::startBoth(oneAttempt()); }
  // Sends `request` and returns its one reply line, parsed (null when none).
  Json::Value ask(const std::string& request) { return AskReply(pos, request, seconds(15)); }
  Json::Value connectSlot() { return ask(R"({"TVL": {"Connect": {}}})")["TVL"]["Connect"]; }
};

TEST_F(BadText, PosRequestNestedTooDeepGetsTheFormatErrorAndTheConnectionGoesOn) {
  startBoth();
  std::string deepObjects;
  for (int i = 0; i < kDeep; ++i) deepObjects += "{\"\":";
  deepObjects += "0" + std::string(kDeep, '}');
  const std::string cases[] = {
      kDeepArrays,
      R"({"TVL": {"Connect": )" + kDeepArrays + "}}",
      deepObjects,
  };
  const Json::Value badFormat =
      ParseJson(R"({"ERROR":{"err":"-1","errMsg":"Формат запроса задан неверно"}})");
  for (const std::string& request : cases) {
    SCOPED_TRACE(request.substr(0, 40));
    // Under the framer's limit, so that the reader is what refuses it.
    const std::size_t framerLimit = RequestFramer::kMaxRequest;
    ASSERT_LT(request.size(), framerLimit);
    EXPECT_EQ(ask(request), badFormat);
    EXPECT_EQ(connectSlot()["err"], "0") << "the same connection is served on";
  }
  EXPECT_TRUE(daemon.process().running());
}

// The connection check at start-up decides ONLINE or OFFLINE. An answer
// that is no JSON object, or that refuses with a code too big for a number,
// must not count as a centre that is there and agrees.
TEST(BadCentreAnswer, AtStartUpDecidesOffline) {
  struct Case {
    std::string body;
    bool connected;  // the call itself went through and was read
    const char* mode;
  } cases[] = {
      {R"({"err":"0","errmsg":""})", true, "ONLINE"},
      {kDeepArrays, false, "OFFLINE"},
      {R"({"err":"0","x":)" + kDeepArrays + "}", false, "OFFLINE"},
      {"null", false, "OFFLINE"},
      {"[]", false, "OFFLINE"},
      {"5", false, "OFFLINE"},
      {R"("x")", false, "OFFLINE"},
      {R"({"err":"99999999999"})", true, "OFFLINE"},
      {R"({"err":" -99999999999999999999 ","errmsg":"X"})", true, "OFFLINE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    TavrelSim sim;
    ASSERT_TRUE(sim.start(connectAnswer(c.body))) << sim.error();
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(sim.url(), oneAttempt())) << daemon.error();
    const std::string out = daemon.process().stdoutText();
    EXPECT_TRUE(Contains(out, std::string("Демон инициализирован в режиме ") + c.mode)) << out;
    EXPECT_TRUE(Contains(out, c.connected ? "Connected =  TRUE" : "Connected =  FALSE")) << out;
    EXPECT_TRUE(daemon.stop());
  }
}

TEST_F(BadText, ConnectAnswerThatIsNoObjectIsNotJson) {
  startBoth();
  const Json::Value notJson =
      ParseJson(R"({"err":"5","errMsg":"Отсутствует соединение","errInfo":"","Offline":"1"})");
  const std::string bodies[] = {
      kDeepArrays, std::string(kDeep, '['), "null", "[]", "[{\"err\":\"0\"}]", "5", R"("x")",
      "true",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    ASSERT_TRUE(sim.setAnswer(connectAnswer(body)));
    EXPECT_EQ(connectSlot(), notJson);
  }
  ASSERT_TRUE(sim.setAnswer(connectAnswer(R"({"err":"0"})")));
  EXPECT_EQ(connectSlot(), ParseJson(R"({"err":"0","errMsg":"Успешное выполнение операции",
      "errInfo":""})"));
}

// A refusal is a refusal whatever the size of its code. (The POS slot of
// Connect carries the call's result as "err"; the centre's code shows as
// "Offline" and the centre's text.)
TEST_F(BadText, ConnectRefusalWithACodeTooBigForANumberIsARefusal) {
  startBoth();
  const Json::Value refused = ParseJson(R"({"err":"0","errMsg":"X","errInfo":"","Offline":"1"})");
  const Json::Value agreed =
      ParseJson(R"({"err":"0","errMsg":"Успешное выполнение операции","errInfo":""})");
  struct Case {
    const char* code;
    Json::Value slot;
  } cases[] = {
      {"99999999999", refused},
      {"2147483648", refused},
      {"-2147483649", refused},
      {" +000099999999999999999999 ", refused},
      {"99999999999999999999999999999999abc", refused},
      {"2147483647", refused},
      {"0", agreed},
      // No digits at all: the connection check counts that as success.
      {"abc", agreed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Json::Value body(Json::objectValue);
    body["err"] = c.code;
    body["errmsg"] = "X";
    ASSERT_TRUE(sim.setAnswer(connectAnswer(JsonOut(body, false))));
    EXPECT_EQ(connectSlot(), c.slot);
  }
}

// A configuration nested deeper than the reader follows does not read whole:
// the start stops on one line naming the file, before anything runs, and
// not even the keys before the nesting are used.
TEST(BadConfiguration, NestingTooDeepStopsTheStart) {
  TempDir dir;
  const std::string conf =
      dir.writeFile("tavrel.conf", R"({"DbPath": ")" + dir.path() + R"(", "x": )" + kDeepArrays + "}");
  ProcessResult r = RunProcess(NORVALEN_BIN, {"-d", "-c", conf}, seconds(15));
  EXPECT_EQ(r.status, ExitStatus::Exited(1)) << r.err;
  EXPECT_TRUE(Contains(r.err, "Ошибка в файле конфигурации " + conf + " : ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(ReadFile(dir.file("tavrel.db3")).has_value()) << "the journal was opened";
}

}  // namespace
