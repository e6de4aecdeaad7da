// The connection to the centre as the real daemon keeps it, counted at a
// real HTTP/1.1 centre: one connection for a run of operations, one per call
// with "KeepAlive" "0"; centres that close connections under it; a kept
// connection that dies after the body went out; the connection phase
// limited by "ConnectTimeout".
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"
#include "support/keepalive_centre.h"
#include "support/loopback_listener.h"
#include "support/tcp_client.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kPayBonus[] =
    R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95",)"
    R"("base_price":"100","cnt":"2"}],"Transact":{"DateTime":"20261211100000","Location":"12"}}}})";

struct Step {
  const char* command;
  std::string request;
};

const std::vector<Step> kCheque = {
    {"Connect", R"({"TVL":{"Connect":{}}})"},
    {"CardInfo", R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})"},
    {"PayBonus", kPayBonus},
    {"Commit", R"({"TVL":{"Commit":{}}})"},
};

// Runs the cheque on `client`, each reply slot checked as a success;
// `pause` before every step.
void RunCheque(TcpClient& client, milliseconds pause = milliseconds(0)) {
  for (const Step& step : kCheque) {
    std::this_thread::sleep_for(pause);
    ASSERT_TRUE(client.sendRaw(step.request));
    std::optional<std::string> line = client.readLine(seconds(20));
    ASSERT_TRUE(line) << step.command;
    Json::Value reply;
    ASSERT_TRUE(JsonParse(*line, reply));
    EXPECT_EQ(reply["TVL"][step.command]["err"], "0") << *line;
    EXPECT_FALSE(reply["TVL"][step.command].isMember("Offline")) << *line;
  }
}

class KeepAlive : public ::testing::Test {
 protected:
  void startBoth(const Json::Value& extra = Json::Value(Json::objectValue)) {
    ASSERT_TRUE(centre.start());
    ASSERT_TRUE(daemon.start(centre.url(), extra)) << daemon.error();
    ASSERT_TRUE(pos.connect(daemon.port()));
  }
  Json::Value ask(const Step& step) {
    EXPECT_TRUE(pos.sendRaw(step.request));
    std::optional<std::string> line = pos.readLine(seconds(20));
    Json::Value reply;
    if (!line || !JsonParse(*line, reply)) {
      ADD_FAILURE() << "no reply to " << step.request;
      return Json::Value();
    }
    return reply["TVL"][step.command];
  }
  // The centre calls so far whose body has root `root`.
  size_t bodiesOf(const std::string& root) {
    size_t n = 0;
    for (const std::string& body : centre.bodies()) {
      Json::Value v;
      if (JsonParse(body, v) && v.isMember(root)) ++n;
    }
    return n;
  }

  KeepAliveCentre centre;
  NorvalenDaemon daemon;
  TcpClient pos;
};

TEST_F(KeepAlive, OperationsInARowShareOneConnectionUnlessKeepAliveIsOff) {
  struct Case {
    const char* keepAlive;  // null: the key absent
    int connections;        // for the start-up check and the four calls
  } cases[] = {{nullptr, 1}, {"1", 1}, {"0", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepAlive ? c.keepAlive : "absent");
    KeepAliveCentre fresh;
    NorvalenDaemon run;
    TcpClient client;
    ASSERT_TRUE(fresh.start());
    Json::Value extra(Json::objectValue);
    if (c.keepAlive) extra["KeepAlive"] = c.keepAlive;
    ASSERT_TRUE(run.start(fresh.url(), extra)) << run.error();
    ASSERT_TRUE(client.connect(run.port()));
    RunCheque(client);
    EXPECT_EQ(fresh.bodies().size(), 5u);
    EXPECT_EQ(fresh.connections(), c.connections);
  }
}

// A centre, or a router in between, that closes a connection while it is
// idle: the next call opens a new one, with one attempt and one body.
TEST_F(KeepAlive, ACentreThatClosesIdleConnectionsCostsNoAttemptAndNoRepeatedBody) {
  struct Case {
    const char* what;
    KeepAliveCentre::Policy policy;
    milliseconds pause;
  } cases[] = {
      {"closes after every answer", {true, 0, false}, milliseconds(100)},
      {"closes after 300 ms of silence", {false, 300, false}, milliseconds(700)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeepAliveCentre fresh;
    NorvalenDaemon run;
    TcpClient client;
    ASSERT_TRUE(fresh.start());
    fresh.setPolicy(c.policy);
    Json::Value extra(Json::objectValue);
    extra["RetryCount"] = 3;  // a second attempt would be possible: none may be needed
    // The call itself meets the closed connection; warm-ups, which would
    // open one ahead of it, are tested in test_daemon_link_warmup.cpp.
    extra["WarmUp"] = "0";
    ASSERT_TRUE(run.start(fresh.url(), extra)) << run.error();
    ASSERT_TRUE(client.connect(run.port()));
    RunCheque(client, c.pause);
    EXPECT_EQ(fresh.bodies().size(), 5u) << "one body per call";
    EXPECT_EQ(fresh.connections(), 5);
    EXPECT_EQ(run.process().stdoutText().find("Попытка :[2/"), std::string::npos)
        << "no call needed a second attempt";
  }
}

// The centre reads the payment on the kept connection and closes it without
// an answer. The body may have been acted on: the call fails, and the body
// is not posted a second time behind the journal's back.
TEST_F(KeepAlive, AKeptConnectionThatDiesAfterTheBodyIsAFailedCallNotASecondPost) {
  KeepAliveCentre::Policy drop;
  drop.dropOnReuse = true;
  centre.setPolicy(drop);
  startBoth();  // the start-up check opens the connection, which is kept

  // A failed transfer, answered as one: the transport's text, "Offline".
  Json::Value slot = ask(kCheque[2]);
  EXPECT_NE(slot["err"], "0") << slot;
  EXPECT_EQ(slot["Offline"], "1");
  EXPECT_EQ(slot["errInfo"].asString().compare(0, 5, "CURL-"), 0) << slot;
  EXPECT_EQ(bodiesOf("PayBonus"), 1u);

  // The next call goes on a new connection and is served.
  EXPECT_EQ(ask(kCheque[0])["err"], "0");
  EXPECT_EQ(bodiesOf("PayBonus"), 1u);
}

// "ConnectTimeout" limits the TCP and TLS handshakes: a centre whose TLS
// never answers fails after it, not after the whole transfer's limit.
TEST_F(KeepAlive, TheConnectionPhaseEndsAtConnectTimeout) {
  // A listener that takes connections (the kernel does) and never says a word.
  int port = 0;
  const int silent = ListenOnLoopback(&port);
  ASSERT_GE(silent, 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  Json::Value extra(Json::objectValue);
  extra["ConnectTimeout"] = 1;
  extra["SendRecvTimeout"] = 8;
  ASSERT_TRUE(daemon.start(url, extra)) << daemon.error();
  ASSERT_TRUE(pos.connect(daemon.port()));
  const auto begin = std::chrono::steady_clock::now();
  Json::Value slot = ask(kCheque[0]);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(slot["Offline"], "1") << slot;
  EXPECT_EQ(slot["errInfo"].asString().compare(0, 10, "CURL-00028"), 0) << slot;
  EXPECT_LT(took, seconds(4));
  ::close(silent);
}

TEST_F(KeepAlive, AConnectionKeyThatCannotBeUsedStopsTheStart) {
  ASSERT_TRUE(centre.start());
  const struct {
    const char* key;
    Json::Value value;
    const char* expected;  // what the line says is wanted
  } bad[] = {
      {"KeepAlive", Json::Value("maybe"), "(ожидается 1 или 0)"},
      {"KeepAlive", Json::Value("2x"), "(ожидается 1 или 0)"},
      {"KeepAlive", Json::Value(1.5), "(ожидается 1 или 0)"},
      {"KeepAlive", Json::Value(Json::arrayValue), "(ожидается 1 или 0)"},
      {"WarmUp", Json::Value("sometimes"), "(ожидается 1 или 0)"},
      {"KeepAliveMaxIdle", Json::Value(0), "(ожидается целое число секунд от 1 до 86400)"},
      {"KeepAliveMaxIdle", Json::Value("10s"), "(ожидается целое число секунд от 1 до 86400)"},
      {"KeepAliveMaxIdle", Json::Value(1.5), "(ожидается целое число секунд от 1 до 86400)"},
      {"WarmUpInterval", Json::Value(3601), "(ожидается целое число секунд от 1 до 3600)"},
      {"WarmUpWindow", Json::Value(-5), "(ожидается целое число секунд от 1 до 86400)"},
      {"WarmUpWindow", Json::Value(true), "(ожидается целое число секунд от 1 до 86400)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.key) + " " + JsonOut(c.value, false));
    NorvalenDaemon run;
    Json::Value extra(Json::objectValue);
    extra[c.key] = c.value;
    run.writeConfig(centre.url(), extra);
    ASSERT_TRUE(run.launch({"-d", "-c", run.configPath()}));
    std::optional<ExitStatus> status = run.process().wait(seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 1);
    const std::string err = run.process().stderrText();
    const size_t at = err.find(std::string("Неверное значение параметра \"") + c.key + "\"");
    ASSERT_NE(at, std::string::npos) << run.error();
    EXPECT_NE(err.substr(at, err.find('\n', at) - at).find(c.expected), std::string::npos) << err;
  }
}

}  // namespace
