// tavrel-sim as a program: started standalone on a free port, it answers
// every family's body by default, follows scripted answers (from a file and
// through /_sim/), delays, drops connections, records requests and counts
// the requests in flight. Requests go through the daemon's own client.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interface/cards.h"
#include "interface/connect.h"
#include "interface/message_base.h"
#include "interface/ws_ctx.h"
#include "support/http_test_server.h"
#include "support/json_text.h"
#include "support/proc.h"
#include "support/sim_process.h"
#include "support/tempdir.h"
#include "support/ws_ctx_fixture.h"
#include "util/json_value.h"

namespace {

// One POST through the daemon's transport.
struct Exchange {
  // Stays -1 until wsctx_run returns; 0 means the transport finished, and the tests below see 23
  // when the answer times out or the connection is dropped.
  int code = -1;
  // HTTP status read back from the context after the run, left at 0 until then.
  int http = 0;
  std::string response;
  // The transport's message text; on failure it starts with "CURL-" and a five-digit libcurl code
  // followed by a space, which the drop and delay tests compare.
  std::string buff;
};

// A new context is built for every call, so no state carries from one exchange to the next;
// timeout goes into send_timeout, and a value of 1 is short enough for the 2500 ms delay below to
// time out.
Exchange Post(const std::string& url, const std::string& body, int timeout = 20) {
  CtxPtr ctx = NewCtx(url);
  ctx->send_timeout = timeout;
  Exchange e;
  e.code = wsctx_run(ctx.get(), body, e.response, nullptr);
  e.http = wsctx_http_response(ctx.get());
  e.buff = wsctx_buff(ctx.get());
  return e;
}

TEST(TavrelSim, AnswersEveryRootByDefault) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();

  // The connection check reads the top level.
  CtxPtr ctx = NewCtx(sim.url());
  interface::connect::Connection_Input in;
  interface::connect::Connection_Output out;
  interface::connect::Connection_Proxy proxy(ctx.get());
  // With nothing scripted the connection check succeeds against the simulator's default answer and
  // reads err "0" from the top level.
  EXPECT_EQ(proxy.getConnectionCheck(&in, &out), 0);
  EXPECT_EQ(out.err, "0");

  // Every other family reads the block under its root.
  for (const char* root : {"CardInfo", "PayBonus", "Return", "Commit", "Undo", "Unheard"}) {
    SCOPED_TRACE(root);
    Json::Value body;
    body[root]["cardnum"] = "1234";
    Exchange e = Post(sim.url("/any/path"), JsonOut(body, false));
    ASSERT_EQ(e.code, 0);
    EXPECT_EQ(e.http, 200);
    // ResultOutput is built with the root so that deserialize reads the block under that root.
    interface::ResultOutput result(root);
    EXPECT_EQ(result.deserialize(e.response), 0) << e.response;
    EXPECT_EQ(result.err, "0");
    // The default card block carries its scalar members as strings and articul_discount as an
    // array, which is what the card family reads.
    if (std::string(root) == "CardInfo") {
      Json::Value card = ParseJson(e.response)["CardInfo"];
      for (const char* member : {"status", "type", "sum_min", "sum_max", "max_score"}) {
        EXPECT_TRUE(card[member].isString()) << member;
      }
      EXPECT_TRUE(card["articul_discount"].isArray());
    }
  }

  // The POS block of a "Connect" command, other commands included, is a
  // connection check.
  ASSERT_TRUE(sim.setAnswer(R"({"root":"Connect","fields":{"errmsg":"проверка"}})"));
  Exchange block = Post(sim.url(), R"({"CardInfo":{"CardNum":"1"},"Connect":{}})");
  EXPECT_EQ(ParseJson(block.response)["errmsg"].asString(), "проверка");
  Json::Value seen = sim.requests();
  // The newest record is the last element of the array.
  EXPECT_EQ(seen[seen.size() - 1]["root"].asString(), "Connect");

  // A body without a root member cannot be told.
  Exchange bad = Post(sim.url(), "[1]");
  EXPECT_EQ(bad.code, 0);
  EXPECT_EQ(bad.http, 400);
  EXPECT_EQ(ParseJson(bad.response)["err"].asString(), "1");

  EXPECT_TRUE(sim.stop());
}

// The default card answer names the request's purchase lines: fuel lines
// are blocked, other goods get a discount. Odd lists give neither and do not
// trouble the simulator.
TEST(TavrelSim, DefaultCardAnswerFollowsThePurchaseLines) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // articul is the comma-joined list of fuel ids in request order, and discounts is the compact
  // JSON of the derived discount array.
  struct Case {
    const char* name;
    std::string body;
    std::string articul;
    std::string discounts;  // compact text of "articul_discount"
  };
  // Only objects with a non-empty string id and a flag_good of "gsm" or "good" count. In "odd
  // elements" that leaves gsm3 as the one fuel line and D as the one good line; the empty id, the
  // numeric id, the array id, the numeric flag and "other" are all skipped.
  const Case cases[] = {
      {"no list", R"({"CardInfo":{"cardnum":"1"}})", "", "[]"},
      {"empty list", R"({"CardInfo":{"cardnum":"1","articul_list":[]}})", "", "[]"},
      {"gsm and good lines",
       R"({"CardInfo":{"cardnum":"1","articul_list":[)"
       R"({"id":"gsm95","flag_good":"gsm","price":"55.10","volume":"20.00","sum":"1102.00"},)"
       R"({"id":"4601","flag_good":"good","price":"40.00","volume":"1.00","sum":"40.00"},)"
       R"({"id":"gsm92","flag_good":"gsm"},{"id":"Хлеб","flag_good":"good"}]}})",
       "gsm95,gsm92",
       R"([{"discount":"5.00","id":"4601"},{"discount":"5.00","id":"Хлеб"}])"},
      {"odd elements",
       R"({"CardInfo":{"articul_list":[5,"gsm1",null,[],{},{"flag_good":"gsm"},)"
       R"({"id":7,"flag_good":"gsm"},{"id":"","flag_good":"good"},{"id":"A","flag_good":5},)"
       R"({"id":"B","flag_good":"other"},{"id":["C"],"flag_good":"good"},)"
       R"({"id":"gsm3","flag_good":"gsm"},{"id":"D","flag_good":"good"}]}})",
       "gsm3", R"([{"discount":"5.00","id":"D"}])"},
      {"list not an array", R"({"CardInfo":{"articul_list":{"id":"gsm1","flag_good":"gsm"}}})", "",
       "[]"},
      {"list a number", R"({"CardInfo":{"articul_list":42}})", "", "[]"},
      {"list a text", R"({"CardInfo":{"articul_list":"gsm1"}})", "", "[]"},
      {"block an array", R"({"CardInfo":[{"articul_list":[{"id":"gsm1","flag_good":"gsm"}]}]})", "",
       "[]"},
      {"block a text", R"({"CardInfo":"articul_list"})", "", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange e = Post(sim.url(), c.body);
    ASSERT_EQ(e.code, 0);
    EXPECT_EQ(e.http, 200);
    const Json::Value card = ParseJson(e.response)["CardInfo"];
    EXPECT_EQ(card["err"].asString(), "0");
    EXPECT_EQ(card["status"].asString(), "active");
    // Compared as a JSON string, so articul is the empty string, not a missing member, when there
    // are no fuel lines.
    EXPECT_EQ(card["articul"], Json::Value(c.articul));
    // JsonOut with false writes compact text ending in a newline, hence the appended "\n".
    EXPECT_EQ(JsonOut(card["articul_discount"], false), c.discounts + "\n");
  }
  // Every case counts as a request, the malformed lists included, so the counter equals the number
  // of cases.
  EXPECT_EQ(sim.stats()["requests"].asInt(), static_cast<int>(std::size(cases)));

  // Scripted fields still have the last word; what they do not name is
  // still derived from the lines.
  ASSERT_TRUE(sim.setAnswer(R"({"root":"CardInfo","fields":{"articul":"none"}})"));
  // cases[2] has two good lines, so the derived discount array keeps both entries while the
  // scripted articul replaces the derived "gsm95,gsm92".
  const Json::Value card = ParseJson(Post(sim.url(), cases[2].body).response)["CardInfo"];
  EXPECT_EQ(card["articul"].asString(), "none");
  EXPECT_EQ(card["articul_discount"].size(), 2u);
  EXPECT_TRUE(sim.stop());
}

// What the card family makes of that answer: the blocked fuel articles as
// the centre named them, the discounts by article code.
TEST(TavrelSim, CardFamilyReadsTheDerivedArticles) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  CtxPtr ctx = NewCtx(sim.url());
  interface::cards::Card_Proxy proxy(ctx.get());
  interface::cards::Card_Input input;
  // flag 0 marks the 95 line as fuel, and it comes back as the blocked article "gsm95". The 4601
  // line (flag 1) and the 4602 line (no flag at all) both come back among the discounts.
  ASSERT_EQ(input.readRequest(ParseJson(R"({"CardInfo":{"CardNum":"2000111","Check":[)"
                                    R"({"art":"95","flag":0,"price":"55.10","cnt":"20"},)"
                                    R"({"art":"4601","flag":1,"price":"40","cnt":"1"},)"
                                    R"({"art":"4602","price":"12","cnt":"2"}]}})")),
            0);
  interface::cards::Card_Output output;
  ASSERT_EQ(proxy.getCardInfo(&input, &output), 0) << output.errmsg;
  EXPECT_EQ(output.err, "0");
  EXPECT_EQ(output.articul, "gsm95");
  ASSERT_NE(output.discounts, nullptr);
  std::vector<std::string> ids;
  // Joined as id=discount in answer order, so the check covers both order and values.
  for (const auto& item : output.discounts->items) ids.push_back(item->id + "=" + item->discount);
  EXPECT_EQ(ids, (std::vector<std::string>{"4601=5.00", "4602=5.00"}));
}

TEST(TavrelSim, RecordsEveryRequest) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // The trailing newline is kept on purpose: the recorded body must equal the sent text byte for
  // byte.
  const std::string body = "{\"PayBonus\":{\"cardnum\":\"77\",\"sum\":\"1.50\"}}\n";
  ASSERT_EQ(Post(sim.url("/crm/api"), body).code, 0);
  ASSERT_EQ(Post(sim.url(), "{\"Commit\":{}}\n").code, 0);

  Json::Value seen = sim.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Sequence numbers start at 1 and follow arrival order.
  EXPECT_EQ(seen[0]["seq"].asInt(), 1);
  EXPECT_EQ(seen[0]["path"].asString(), "/crm/api");
  EXPECT_EQ(seen[0]["root"].asString(), "PayBonus");
  EXPECT_EQ(seen[0]["body"].asString(), body);
  EXPECT_FALSE(seen[0]["time"].asString().empty());
  const Json::Value& headers = seen[0]["headers"];
  // These five headers are what the daemon's client sends with every POST, recorded under the
  // names it uses.
  EXPECT_EQ(headers["Accept"].asString(), "application/json");
  EXPECT_EQ(headers["Content-encoding"].asString(), "UTF-8");
  EXPECT_EQ(headers["Content-Type"].asString(), "application/json");
  EXPECT_EQ(headers["charset"].asString(), "utf-8");
  EXPECT_EQ(headers["Content-language"].asString(), "ru");
  // Records hold only the request's own headers; REMOTE_ADDR is not among them.
  EXPECT_FALSE(headers.isMember("REMOTE_ADDR"));
  EXPECT_EQ(seen[1]["root"].asString(), "Commit");
  // bodiesOf filters the records by root and returns each body parsed, so members can be indexed
  // directly.
  ASSERT_EQ(sim.bodiesOf("PayBonus").size(), 1u);
  EXPECT_EQ(sim.bodiesOf("PayBonus")[0]["PayBonus"]["sum"].asString(), "1.50");

  // The record file has the same records, one JSON line each.
  std::optional<std::string> file = ReadFile(sim.recordPath());
  ASSERT_TRUE(file.has_value());
  std::vector<Json::Value> lines;
  size_t start = 0;
  // The file is split on each newline; any text after the last newline is ignored, so every
  // complete record must end with one.
  for (size_t nl; (nl = file->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(ParseJson(file->substr(start, nl - start)));
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], seen[0]);
  EXPECT_EQ(lines[1], seen[1]);

  // reset empties the in-memory records.
  ASSERT_TRUE(sim.reset());
  EXPECT_EQ(sim.requests().size(), 0u);
}

TEST(TavrelSim, FollowsTheScriptGivenAtStart) {
  TavrelSim sim;
  // The first entry sets both status and body; the second is a raw text body with its own content
  // type; the third is an empty body; the fourth uses fields, which are merged into the default
  // CardInfo block.
  ASSERT_TRUE(sim.start(R"([
    {"root": "PayBonus", "status": 500,
     "body": {"PayBonus": {"err": "5", "errmsg": "Недостаточно бонусов"}}},
    {"root": "Commit", "body": "plain text", "content_type": "text/plain"},
    {"root": "Undo", "body": ""},
    {"root": "CardInfo", "fields": {"status": "blocked", "sum_max": "0.00"}}
  ])"))
      << sim.error();

  Exchange pay = Post(sim.url(), "{\"PayBonus\":{}}");
  EXPECT_EQ(pay.http, 500);
  EXPECT_EQ(ParseJson(pay.response)["PayBonus"]["errmsg"].asString(), "Недостаточно бонусов");
  EXPECT_EQ(Post(sim.url(), "{\"Commit\":{}}").response, "plain text");
  Exchange undo = Post(sim.url(), "{\"Undo\":{}}");
  // An empty answer body is still a successful transport run.
  EXPECT_EQ(undo.code, 0);
  EXPECT_EQ(undo.response, "");
  Json::Value card = ParseJson(Post(sim.url(), "{\"CardInfo\":{}}").response)["CardInfo"];
  EXPECT_EQ(card["status"].asString(), "blocked");
  EXPECT_EQ(card["err"].asString(), "0") << "fields change only what they name";

  // Changed at run time, then back to the script by a reset.
  ASSERT_TRUE(sim.setAnswer(R"({"root":"PayBonus","fields":{"err":"0","message":"Начислено"}})"));
  Exchange changed = Post(sim.url(), "{\"PayBonus\":{}}");
  EXPECT_EQ(changed.http, 200);
  EXPECT_EQ(ParseJson(changed.response)["PayBonus"]["message"].asString(), "Начислено");
  // reset drops the run-time answer and goes back to the start script, not to the built-in
  // default, so PayBonus returns 500 again.
  ASSERT_TRUE(sim.reset());
  EXPECT_EQ(Post(sim.url(), "{\"PayBonus\":{}}").http, 500);
}

TEST(TavrelSim, QueuedAnswersAreUsedUpInOrder) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // Entries with times are used up in order: two "err 9" answers, then a single 404.
  ASSERT_TRUE(sim.setAnswer(R"([
    {"root": "Return", "times": 2, "fields": {"err": "9"}},
    {"root": "Return", "times": 1, "status": 404, "body": {"Return": {"err": "4"}}}
  ])"));
  // The wildcard is set after the Return queue but does not come before it; it only answers once
  // the root-specific entries are used up.
  ASSERT_TRUE(sim.setAnswer(R"({"root": "*", "fields": {"errmsg": "любой"}})"));
  std::vector<std::string> errs;
  for (int i = 0; i < 4; ++i) {
    Exchange e = Post(sim.url(), "{\"Return\":{}}");
    // Trace: 200/9 and 200/9 from the first entry, 404/4 from the second, then the wildcard, whose
    // fields name only errmsg, so err keeps its default "0".
    errs.push_back(std::to_string(e.http) + "/" + ParseJson(e.response)["Return"]["err"].asString());
  }
  // After the queue of "Return" the wildcard answers.
  EXPECT_EQ(errs, (std::vector<std::string>{"200/9", "200/9", "404/4", "200/0"}));
  // The wildcard has no times, so it keeps answering Return after the fifth request.
  EXPECT_EQ(ParseJson(Post(sim.url(), "{\"Return\":{}}").response)["Return"]["errmsg"].asString(),
            "любой");
  // The wildcard also covers roots that never had a scripted entry.
  EXPECT_EQ(ParseJson(Post(sim.url(), "{\"Undo\":{}}").response)["Undo"]["errmsg"].asString(), "любой");
}

TEST(TavrelSim, DelaysAndDroppedConnections) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // Three single-use Connect entries, used up one per request in the order given.
  ASSERT_TRUE(sim.setAnswer(R"([
    {"root": "Connect", "delay_ms": 2500, "times": 1},
    {"root": "Connect", "drop": true, "times": 1},
    {"root": "Connect", "delay_ms": 300, "times": 1}
  ])"));
  Exchange late = Post(sim.url(), "{\"Connect\":{}}", 1);
  // libcurl code 28 is the operation timeout: the 2500 ms delay outlasts the 1 second
  // send_timeout.
  EXPECT_EQ(late.code, 23);
  EXPECT_EQ(late.buff.substr(0, 11), "CURL-00028 ");

  Exchange dropped = Post(sim.url(), "{\"Connect\":{}}");
  // libcurl code 52 means the server returned nothing: the connection closes without any response.
  EXPECT_EQ(dropped.code, 23);
  EXPECT_EQ(dropped.buff.substr(0, 11), "CURL-00052 ") << dropped.buff;
  EXPECT_EQ(dropped.response, "");

  auto started = std::chrono::steady_clock::now();
  Exchange slow = Post(sim.url(), "{\"Connect\":{}}");
  // The measured wait is at least the scripted 300 ms delay, and the answer that follows is the
  // normal default.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(slow.code, 0);
  EXPECT_EQ(ParseJson(slow.response)["err"].asString(), "0");

  // A dropped first attempt: the proxy posts the same body again.
  ASSERT_TRUE(sim.reset());
  // The first Commit connection is dropped once; the second entry has no times or fields and gives
  // the default answer.
  ASSERT_TRUE(sim.setAnswer(R"([{"root":"Commit","drop":true,"times":1},{"root":"Commit"}])"));
  CtxPtr ctx = NewCtx(sim.url());
  interface::ResultOutput out("Commit");
  // The smallest input that callService needs: a default context setup, a no-op readRequest and a
  // fixed body.
  struct CommitInput : interface::InputInterfaces {
    void ws_default(WS_ctx* c) override { ws_base_default(c); }
    int readRequest(const Json::Value&) override { return 0; }
    Json::Value buildBody() override { return ParseJson(R"({"Commit":{"trnum":"77"}})"); }
  } in;
  struct CommitProxy : interface::ProxyInterfaces {
    // ProxyInit binds the proxy to the context; call just forwards to callService, so the test
    // drives the proxies' common send path directly.
    explicit CommitProxy(WS_ctx* c) { ProxyInit(c); }
    int call(interface::InputInterfaces* i, interface::OutputInterfaces* o) {
      return callService(i, o);
    }
  } commit(ctx.get());
  EXPECT_EQ(commit.call(&in, &out), 0);
  EXPECT_EQ(out.err, "0");
  Json::Value seen = sim.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Two records with the same body show the proxy resent the same request after the drop.
  EXPECT_EQ(seen[0]["body"], seen[1]["body"]);
}

TEST(TavrelSim, CountsRequestsInFlight) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // No times, so the 400 ms delay applies to every CardInfo request from now on.
  ASSERT_TRUE(sim.setAnswer(R"({"root":"CardInfo","delay_ms":400})"));
  ASSERT_EQ(Post(sim.url(), "{\"CardInfo\":{}}").code, 0);
  ASSERT_EQ(Post(sim.url(), "{\"CardInfo\":{}}").code, 0);
  // Posts made one after another never overlap, so the high-water mark stays at 1.
  EXPECT_EQ(sim.stats()["max_in_flight"].asInt(), 1);
  EXPECT_EQ(sim.stats()["requests"].asInt(), 2);

  // The 400 ms delay holds each request open long enough for the three threads to overlap, which
  // makes the high-water mark 3.
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&sim] { Post(sim.url(), "{\"CardInfo\":{}}"); });
  }
  for (std::thread& t : clients) t.join();
  Json::Value stats = sim.stats();
  EXPECT_EQ(stats["max_in_flight"].asInt(), 3);
  EXPECT_EQ(stats["in_flight"].asInt(), 0);
  // The request counter runs across the whole run: the two sequential posts plus the three
  // threaded ones.
  EXPECT_EQ(stats["requests"].asInt(), 5);
}

TEST(TavrelSim, RejectsMalformedControlRequests) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // Each body breaks a different rule: not JSON, an unknown key ("stauts"), a status out of range,
  // a non-integer delay, a non-boolean drop inside a list, an empty root, and a top level that is
  // neither an object nor a list.
  for (const char* bad : {"not json", R"({"root":"PayBonus","stauts":500})", R"({"status":99})",
                          R"({"delay_ms":"slow"})", R"([{"drop":1}])", R"({"root":""})", "42"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sim.setAnswer(std::string(bad)));
  }
  // Nothing of the rejected answers took effect.
  EXPECT_EQ(Post(sim.url(), "{\"PayBonus\":{}}").http, 200);
}

// A body nested deeper than any reader follows is a body that is not JSON:
// the centre path answers it as a request without a root, the control path
// refuses it, and the next request is served as usual.
TEST(TavrelSim, BodiesNestedTooDeepAreNotJson) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  // 100000 levels deep, far past any reader's nesting limit, yet balanced, so depth is the only
  // fault.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Exchange centre = Post(sim.url(), "{\"Connect\":" + deep + "}");
  EXPECT_EQ(centre.http, 400);
  EXPECT_EQ(ParseJson(centre.response)["err"].asString(), "1");
  // The control path is reached with a plain POST to /_sim/answer; it refuses the body as not JSON
  // instead of storing anything.
  Exchange control = Post(sim.url("/_sim/answer"), deep);
  EXPECT_EQ(control.http, 400);
  EXPECT_EQ(ParseJson(control.response)["error"].asString(), "the body is not JSON");

  Exchange good = Post(sim.url(), "{\"Connect\":{}}");
  EXPECT_EQ(good.http, 200);
  EXPECT_EQ(ParseJson(good.response)["err"].asString(), "0");
  EXPECT_TRUE(sim.stop());
}

TEST(TavrelSim, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  std::string cert, key;
  ASSERT_TRUE(MakeSelfSignedCert(dir.path(), &cert, &key));
  TavrelSim sim;
  // The empty first argument starts with no script; the extra arguments go to the simulator's
  // command line, and the URL then uses https.
  ASSERT_TRUE(sim.start("", {"--cert", cert, "--key", key})) << sim.error();
  EXPECT_EQ(sim.url().substr(0, 8), "https://");
  Exchange e = Post(sim.url(), "{\"Connect\":{}}");
  EXPECT_EQ(e.code, 0) << e.buff;
  EXPECT_EQ(ParseJson(e.response)["err"].asString(), "0");
  // Control requests work over HTTPS too, and the next centre request follows them.
  ASSERT_TRUE(sim.setAnswer(R"({"root":"Connect","fields":{"err":"2"}})"));
  EXPECT_EQ(ParseJson(Post(sim.url(), "{\"Connect\":{}}").response)["err"].asString(), "2");
}

TEST(TavrelSim, CommandLine) {
  // --help exits 0 and lists the options on standard output.
  ProcessResult help = RunProcess(TAVREL_SIM_BIN, {"--help"}, std::chrono::seconds(10));
  ASSERT_TRUE(help.status.has_value());
  EXPECT_EQ(*help.status, ExitStatus::Exited(0));
  for (const char* option : {"--script", "--cards", "--state", "--client-ca"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }

  TempDir dir;
  // "status" as text is invalid in a script; the same file is reused below as a --client-ca file
  // that is not a certificate.
  std::string badScript = dir.writeFile("bad.json", R"({"root":"PayBonus","status":"x"})");
  // The deep script has an unclosed body and more nesting than the reader follows; either way it
  // must be reported as not JSON.
  std::string deepScript = dir.writeFile(
      "deep.json", R"({"root":"Connect","body":)" + std::string(100000, '[') + "}");
  std::string cutScript = dir.writeFile("cut.json", R"([{"root":"Connect")");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Every usage error exits with status 2, and its message on standard error must contain the
  // given text.
  const Case cases[] = {
      {{"--port", "70000"}, "bad port"},
      {{"--script", dir.file("missing.json")}, "cannot read script"},
      {{"--script", badScript}, "\"status\" must be an integer"},
      {{"--script", deepScript}, "deep.json\": not JSON"},
      {{"--script", cutScript}, "cut.json\": not JSON"},
      {{"--cert", dir.file("c.pem")}, "--cert and --key go together"},
      {{"--client-ca", badScript}, "--client-ca needs --cert and --key"},
      {{"--cert", dir.file("c.pem"), "--key", dir.file("k.pem"), "--client-ca", badScript},
       "bad.json\" is not a readable PEM certificate file"},
      {{"stray"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ProcessResult r = RunProcess(TAVREL_SIM_BIN, c.args, std::chrono::seconds(10));
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, ExitStatus::Exited(2));
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }

  // A fixed port that is taken cannot be listened on.
  TavrelSim first;
  ASSERT_TRUE(first.start()) << first.error();
  ProcessResult taken = RunProcess(TAVREL_SIM_BIN, {"--port", std::to_string(first.port())},
                                   std::chrono::seconds(10));
  ASSERT_TRUE(taken.status.has_value());
  EXPECT_EQ(*taken.status, ExitStatus::Exited(1));
}

}  // namespace
