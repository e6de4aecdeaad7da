/*
 * Sends the empty "Connect" body to the centre and reports whether a JSON object came back.
 * getConnectionCheck posts through the shared attempt loop, then reads "err" and "errmsg" from the
 * top level of the answer rather than through Connection_Output::deserialize, which expects them
 * inside "Connect".
 */
#include "interface/connect.h"

#include "interface/message_fields.h"
#include "util/json_value.h"

namespace interface {
namespace connect {

namespace {

const char kRoot[] = "Connect";
const char kBadAnswerText[] = "Неправильный формат данных";

}  // namespace

Connection_Input::Connection_Input() { Connection_Input::ws_default(nullptr); }

void Connection_Input::ws_default(WS_ctx* context) { ws_base_default(context); }

int Connection_Input::readRequest(const Json::Value& block) {
  return memberObject(block, kRoot) != nullptr ? 0 : RC_NO_BLOCK;
}

Json::Value Connection_Input::buildBody() {
  Json::Value body(Json::objectValue);
  body[kRoot] = Json::Value(Json::objectValue);
  return body;
}

Connection_Output::Connection_Output() { Connection_Output::ws_default(nullptr); }

void Connection_Output::ws_default(WS_ctx* context) { ws_base_default(context); }

int Connection_Output::deserialize(const std::string& text) {
  Json::Value block;
  int rc = parseBlock(text, kRoot, &block);
  if (rc != 0) return rc;
  readText("err", block, &err);
  readText("errmsg", block, &errmsg);
  return 0;
}

Connection_Proxy::Connection_Proxy(WS_ctx* context) { ProxyInit(context); }

Connection_Proxy::~Connection_Proxy() = default;

// The checks run in this order, so a missing URL is reported before a missing input or output, and
// none of these cases sends anything.
int Connection_Proxy::getConnectionCheck(Connection_Input* input, Connection_Output* output) {
  if (wsctx_endpoint(ctx) == nullptr) return wsctx_error(ctx, RC_NO_URL);
  if (input == nullptr) return wsctx_error(ctx, RC_EMPTY);
  if (output == nullptr) return wsctx_error(ctx, RC_NO_MESSAGES);

  std::string response;
  int code = postRequest(*input, &response);

  // JSON that is no object (null, an array, a scalar) holds no answer of
  // the centre's: it is judged as text that is not JSON.
  Json::Value answer;
  // An empty answer, which is what remains after every attempt has failed, also ends here with the
  // fixed error text, whatever the transport code was.
  if (response.empty() || !JsonParse(response, answer) || !answer.isObject()) {
    output->err = std::to_string(RC_NOT_JSON);
    output->errmsg = kBadAnswerText;
    return wsctx_error(ctx, RC_NOT_JSON);
  }
  output->response_text = response;
  readText("err", answer, &output->err);
  readText("errmsg", answer, &output->errmsg);
  // The transport code is returned unchanged; the centre's own "err" is left for the caller to
  // judge.
  return code;
}

}  // namespace connect
}  // namespace interface
