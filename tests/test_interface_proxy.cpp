// The message base and the proxy call, judged against a real HTTP server on
// loopback: the codes the proxy returns, the error texts it leaves in the
// output, the body it posts, and the connection check's own variant.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interface/connect.h"
#include "interface/message_base.h"
#include "interface/message_fields.h"
#include "interface/proxy.h"
#include "interface/ws_ctx.h"
#include "support/http_test_server.h"
#include "support/scripted_centre.h"
#include "support/ws_ctx_fixture.h"
#include "util/json_value.h"

namespace {

using interface::OutputInterfaces;
using interface::connect::Connection_Input;
using interface::connect::Connection_Output;
using interface::connect::Connection_Proxy;

// A family of the smallest kind, built only on the base: it shows what a
// family has to add, and lets the shared proxy call be tested on its own.
class Echo_Input : public interface::InputInterfaces {
 public:
  // Starting from the base defaults with no context leaves request_text empty, so on its first
  // call the proxy has to build the body itself, as the body test below expects.
  Echo_Input() { ws_default(nullptr); }
  void ws_default(WS_ctx* context) override { ws_base_default(context); }
  // A block passes only when memberObject finds an "Echo" member in it. Any other block gets
  // RC_NO_BLOCK, which is the same check the connection family's cases below exercise.
  int readRequest(const Json::Value& block) override {
    return interface::memberObject(block, "Echo") != nullptr ? 0 : RC_NO_BLOCK;
  }
  // Counts calls to buildBody. The tests use it to show that the proxy builds a body at most once,
  // and never when it refuses the call or a body was handed in.
  int builds = 0;

 protected:
  // The running count goes into the body. The first build therefore posts {"Echo":{"build":1}},
  // and any rebuild would show up at the centre as 2.
  Json::Value buildBody() override {
    ++builds;
    Json::Value body;
    body["Echo"]["build"] = builds;
    return body;
  }
};

class Echo_Output : public interface::ResultOutput {
 public:
  // The name given here selects the member whose err, errmsg and message are read. An answer
  // carrying only "Other", or no object under "Echo", therefore ends with code 3.
  Echo_Output() : ResultOutput("Echo") {}
};

class Echo_Proxy : public interface::ProxyInterfaces {
 public:
  // The context is borrowed and may be null; with null the call later answers 20.
  explicit Echo_Proxy(WS_ctx* context) { ProxyInit(context); }
  // Forwards straight to callService, so these tests judge the shared call and nothing of the
  // family's own.
  int getEcho(Echo_Input* input, Echo_Output* output) { return callService(input, output); }
};

// An answer nested far deeper than any JSON reader follows.
const std::string kDeepArrays = std::string(100000, '[') + std::string(100000, ']');

TEST(ProxyCall, JudgesTheAnswer) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  // status is what the centre replies with, code is what the call must return, and the three
  // strings are the output fields expected afterwards.
  struct Case {
    int status;
    std::string body;
    int code;
    std::string err, errmsg, message;
  };
  const Case cases[] = {
      {200, R"({"Echo":{"err":"0","errmsg":"Принято","message":"Спасибо"}})", 0, "0", "Принято",
       "Спасибо"},
      // The centre's own result is not judged here, whatever the status.
      {500, R"({"Echo":{"err":"7","errmsg":"Отказ"}})", 0, "7", "Отказ", ""},
      {200, R"({"Echo":{"err":"","errmsg":""}})", 0, "", "", ""},
      {200, R"({"Echo":{"err":12}})", 0, "12", "", ""},
      {200, "{}", 3, "3", "Отсутствует необходимый блок данных", ""},
      {200, R"({"Echo":"text"})", 3, "3", "Отсутствует необходимый блок данных", ""},
      {200, R"({"Echo":null})", 3, "3", "Отсутствует необходимый блок данных", ""},
      {200, R"({"Other":{"err":"0"}})", 3, "3", "Отсутствует необходимый блок данных", ""},
      {200, "<html>busy</html>", 5, "5", "Ошибка в формате данных ответа", ""},
      // JSON that is no object is no answer of the centre's either.
      {200, "[]", 5, "5", "Ошибка в формате данных ответа", ""},
      {200, "42", 5, "5", "Ошибка в формате данных ответа", ""},
      {200, "null", 5, "5", "Ошибка в формате данных ответа", ""},
      {200, "true", 5, "5", "Ошибка в формате данных ответа", ""},
      {200, R"("Echo")", 5, "5", "Ошибка в формате данных ответа", ""},
      // Nested deeper than the reader goes: not parsable, not a crash.
      {200, kDeepArrays, 5, "5", "Ошибка в формате данных ответа", ""},
      {200, R"({"Echo":)" + kDeepArrays + "}", 5, "5", "Ошибка в формате данных ответа", ""},
      {200, "", 14, "14", "Данные отсутствуют", ""},
  };
  // Every case gets a fresh context, input, output and proxy. Only the centre is shared between
  // cases, and answer() swaps its reply each time.
  for (const Case& c : cases) {
    // The trace is cut to 40 characters because the deep cases carry bodies of 200000 characters.
    SCOPED_TRACE(c.body.substr(0, 40));
    centre.answer(c.body, c.status);
    CtxPtr ctx = NewCtx(centre.url());
    Echo_Input input;
    Echo_Output output;
    Echo_Proxy proxy(ctx.get());
    EXPECT_EQ(proxy.getEcho(&input, &output), c.code);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.errmsg, c.errmsg);
    EXPECT_EQ(output.message, c.message);
    // The raw body is kept in every case, including the unparsable and empty ones.
    EXPECT_EQ(output.response_text, c.body);
  }
  // One request per case: each got an answer at the first attempt.
  EXPECT_EQ(centre.bodies().size(), std::size(cases));
}

TEST(ProxyCall, RefusesWithoutMessagesOrUrlAndSendsNothing) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  centre.answer(R"({"Echo":{"err":"0"}})");
  CtxPtr ctx = NewCtx(centre.url());
  Echo_Proxy proxy(ctx.get());
  Echo_Input input;
  Echo_Output output;
  // A missing input or output is refused with 13 before anything is built, and the context's error
  // records the same code.
  EXPECT_EQ(proxy.getEcho(nullptr, &output), 13);
  EXPECT_EQ(proxy.getEcho(&input, nullptr), 13);
  EXPECT_EQ(ctx->error, 13u);

  // An empty URL gives 20, and so does a proxy with no context at all.
  CtxPtr noUrl = NewCtx("");
  Echo_Proxy lost(noUrl.get());
  EXPECT_EQ(lost.getEcho(&input, &output), 20);
  EXPECT_EQ(noUrl->error, 20u);
  Echo_Proxy none(nullptr);
  EXPECT_EQ(none.getEcho(&input, &output), 20);

  // None of the refusals reached the centre, built a body or touched the output.
  EXPECT_TRUE(centre.bodies().empty());
  EXPECT_EQ(input.builds, 0);
  EXPECT_EQ(output.err, "");
}

TEST(ProxyCall, TransportFailureInEveryAttempt) {
  // Nothing listens on this loopback port, so every connect fails. The second argument sets the
  // attempt count that the check below relies on.
  CtxPtr ctx = NewCtx("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/", 3);
  Echo_Input input;
  Echo_Output output;
  Echo_Proxy proxy(ctx.get());
  EXPECT_EQ(proxy.getEcho(&input, &output), 14);
  EXPECT_EQ(output.err, "14");
  EXPECT_EQ(output.errmsg, "Данные отсутствуют");
  EXPECT_EQ(output.response_text, "");
  // The buffer starts with libcurl's code 7, a failed connect, padded to five digits.
  EXPECT_EQ(std::string(wsctx_buff(ctx.get())).substr(0, 11), "CURL-00007 ");
  EXPECT_EQ(wsctx_attempt(ctx.get()), 3) << "two requests and the refused third call";
  EXPECT_TRUE(wsctx_outof_retries(ctx.get()));
}

TEST(ProxyCall, BuildsTheBodyOnceAndResendsItUnchanged) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  centre.answer(R"({"Echo":{"err":"0"}})");
  CtxPtr ctx = NewCtx(centre.url());
  Echo_Input input;
  Echo_Proxy proxy(ctx.get());

  Echo_Output first;
  EXPECT_EQ(proxy.getEcho(&input, &first), 0);
  // After the first call the serialized body, ending in a newline, is stored on the input.
  EXPECT_EQ(input.request_text, "{\"Echo\":{\"build\":1}}\n");
  // The context's attempt counter is reset before each further call on the same context.
  wsctx_reset_counter(ctx.get());
  Echo_Output second;
  EXPECT_EQ(proxy.getEcho(&input, &second), 0);
  // The second call posted the stored text, so buildBody was not called again.
  EXPECT_EQ(input.builds, 1);

  // A body handed in before the call is posted as it is.
  Echo_Input handed;
  // serialize(value) only returns the text. Storing it in request_text is what makes the proxy
  // post it instead of building a body.
  handed.request_text = handed.serialize(Json::Value("handed in"));
  wsctx_reset_counter(ctx.get());
  Echo_Output third;
  EXPECT_EQ(proxy.getEcho(&handed, &third), 0);
  EXPECT_EQ(handed.builds, 0);

  // The centre records the posted bodies in order, one per call.
  const std::vector<std::string> expected = {"{\"Echo\":{\"build\":1}}\n",
                                             "{\"Echo\":{\"build\":1}}\n", "\"handed in\"\n"};
  EXPECT_EQ(centre.bodies(), expected);
}

TEST(ProxyCall, DeserializeFromTheKeptResponse) {
  Echo_Output output;
  output.response_text = R"({"Echo":{"err":"4","message":"Повторите"}})";
  // With no argument, deserialize parses the kept response_text.
  EXPECT_EQ(output.deserialize(), 0);
  EXPECT_EQ(output.err, "4");
  EXPECT_EQ(output.message, "Повторите");
  // Empty members leave what was there.
  EXPECT_EQ(output.deserialize(R"({"Echo":{"err":"","message":null}})"), 0);
  EXPECT_EQ(output.err, "4");
  EXPECT_EQ(output.message, "Повторите");
  // ws_default clears the parsed fields as well as the kept response.
  output.ws_default(nullptr);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(output.response_text, "");
}

TEST(ConnectionCheck, BodiesAndRequestBlock) {
  Connection_Input input;
  // The default body of the connection check is an empty "Connect" object.
  EXPECT_EQ(input.serialize(), "{\"Connect\":{}}\n");
  EXPECT_EQ(input.request_text, "") << "serialize does not store the body";

  struct Case {
    std::string block;
    int code;
  };
  // "Connect" must be present and must be an object; other blocks beside it do no harm. A top
  // level that is not an object also gives 3.
  const Case cases[] = {
      {R"({"Connect":{}})", 0},
      {R"({"Connect":{"x":1},"CardInfo":{}})", 0},
      {R"({"Connect":null})", 3},
      {R"({"Connect":"yes"})", 3},
      {R"({"Connect":[]})", 3},
      {R"({})", 3},
      {R"([1])", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    Json::Value block;
    ASSERT_TRUE(JsonParse(c.block, block));
    EXPECT_EQ(input.readRequest(block), c.code);
  }
}

// Unlike the proxy, a failed deserialize writes no error text into err or errmsg; they stay empty.
// An empty text gives 14, and text that is not a JSON object gives 5.
TEST(ConnectionCheck, OutputDeserializeReadsInsideConnect) {
  struct Case {
    std::string text;
    int code;
    std::string err, errmsg;
  };
  const Case cases[] = {
      {R"({"Connect":{"err":"1","errmsg":"Нет"}})", 0, "1", "Нет"},
      {R"({"err":"0","errmsg":"Есть"})", 3, "", ""},
      {"", 14, "", ""},
      {"{oops", 5, "", ""},
      {"null", 5, "", ""},
      {R"(["Connect"])", 5, "", ""},
      {kDeepArrays, 5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Connection_Output output;
    EXPECT_EQ(output.deserialize(c.text), c.code);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.errmsg, c.errmsg);
  }
}

// This check reads err and errmsg at the top level of the answer. As with Echo, the status is not
// judged, and a numeric err 0 reads back as "0".
TEST(ConnectionCheck, ProxyReadsTheTopLevel) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  struct Case {
    int status;
    std::string body;
    int code;
    std::string err, errmsg, kept;
  };
  // Here an empty body gives 5 rather than 14. response_text is kept only on success; on 5 it
  // stays empty even when the body was not empty.
  const Case cases[] = {
      {200, R"({"err":"0","errmsg":"Сервер доступен"})", 0, "0", "Сервер доступен",
       R"({"err":"0","errmsg":"Сервер доступен"})"},
      {503, R"({"err":"0","errmsg":"Сервер доступен"})", 0, "0", "Сервер доступен",
       R"({"err":"0","errmsg":"Сервер доступен"})"},
      {200, R"({"err":0})", 0, "0", "", R"({"err":0})"},
      // Only the top level counts.
      {200, R"({"Connect":{"err":"1"}})", 0, "", "", R"({"Connect":{"err":"1"}})"},
      {200, "", 5, "5", "Неправильный формат данных", ""},
      {200, "Service Unavailable", 5, "5", "Неправильный формат данных", ""},
      // JSON that is no object says nothing about the centre: not an answer.
      {200, "[1,2]", 5, "5", "Неправильный формат данных", ""},
      {200, "null", 5, "5", "Неправильный формат данных", ""},
      {200, "5", 5, "5", "Неправильный формат данных", ""},
      {200, R"("x")", 5, "5", "Неправильный формат данных", ""},
      {200, "true", 5, "5", "Неправильный формат данных", ""},
      {200, kDeepArrays, 5, "5", "Неправильный формат данных", ""},
      {200, R"({"err":"0","x":)" + kDeepArrays + "}", 5, "5", "Неправильный формат данных", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    centre.answer(c.body, c.status);
    CtxPtr ctx = NewCtx(centre.url());
    Connection_Input input;
    Connection_Output output;
    Connection_Proxy proxy(ctx.get());
    EXPECT_EQ(proxy.getConnectionCheck(&input, &output), c.code);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.errmsg, c.errmsg);
    EXPECT_EQ(output.response_text, c.kept);
  }
  // Nothing was handed in, so the default body was posted.
  EXPECT_EQ(centre.bodies().front(), "{\"Connect\":{}}\n");
}

TEST(ConnectionCheck, UnreachableCentreAndRefusals) {
  // Unlike the Echo call, a centre that cannot be reached ends here with 5, not 14.
  CtxPtr ctx = NewCtx("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/", 2);
  Connection_Input input;
  Connection_Output output;
  Connection_Proxy proxy(ctx.get());
  EXPECT_EQ(proxy.getConnectionCheck(&input, &output), 5);
  EXPECT_EQ(ctx->error, 5u);
  EXPECT_EQ(output.err, "5");
  EXPECT_EQ(output.errmsg, "Неправильный формат данных");
  EXPECT_EQ(output.response_text, "");

  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  centre.answer(R"({"err":"0"})");
  CtxPtr live = NewCtx(centre.url());
  Connection_Proxy checker(live.get());
  // A missing input gives 14 here, while a missing output gives 13, the same code as in the Echo
  // call.
  EXPECT_EQ(checker.getConnectionCheck(nullptr, &output), 14);
  EXPECT_EQ(checker.getConnectionCheck(&input, nullptr), 13);
  CtxPtr noUrl = NewCtx("");
  Connection_Proxy lost(noUrl.get());
  EXPECT_EQ(lost.getConnectionCheck(&input, &output), 20);
  // None of these three calls posted anything.
  EXPECT_TRUE(centre.bodies().empty());
}

TEST(ConnectionCheck, PostsTheBodyHandedIn) {
  ScriptedCentre centre;
  ASSERT_TRUE(centre.start());
  centre.answer(R"({"err":"0"})");
  CtxPtr ctx = NewCtx(centre.url());
  Json::Value block;
  ASSERT_TRUE(JsonParse(R"({"Connect":{"Terminal":"2"},"CardInfo":{"CardNum":"1"}})", block));
  Connection_Input input;
  // The handed body keeps the extra CardInfo block that the default body lacks.
  input.request_text = input.serialize(block);
  Connection_Output output;
  Connection_Proxy proxy(ctx.get());
  EXPECT_EQ(proxy.getConnectionCheck(&input, &output), 0);
  ASSERT_EQ(centre.bodies().size(), 1u);
  // The posted text lists members in key order, CardInfo before Connect, not in the order they
  // were parsed.
  EXPECT_EQ(centre.bodies()[0],
            "{\"CardInfo\":{\"CardNum\":\"1\"},\"Connect\":{\"Terminal\":\"2\"}}\n");
}

TEST(ProxyBase, NeverReleasesTheContextItWasGiven) {
  CtxPtr ctx = NewCtx("http://centre/");
  {
    Connection_Proxy proxy(ctx.get());
    // A proxy built on a given context holds that pointer and marks it as not owned.
    EXPECT_EQ(proxy.ctx, ctx.get());
    EXPECT_FALSE(proxy.owns_ctx);
  }
  // After the proxy is gone, the context keeps its state and endpoint.
  EXPECT_EQ(wsctx_state(ctx.get()), 1);
  EXPECT_STREQ(wsctx_endpoint(ctx.get()), "http://centre/");

  Connection_Proxy proxy(ctx.get());
  proxy.reset();  // destroy(), then a fresh init
  // reset acts on the borrowed context itself: afterwards the endpoint is null and http_status
  // reads 501.
  EXPECT_EQ(wsctx_endpoint(ctx.get()), nullptr);
  EXPECT_EQ(ctx->http_status, 501u);
}

}  // namespace
