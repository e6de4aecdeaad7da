/*
 * Shared plumbing for the centre's message families: compact serialization of a body, resetting
 * input and output state, and the common answer parsing that every output's deserialize starts
 * with.
 */
#include "interface/message_base.h"

#include "interface/message_fields.h"
#include "util/json_value.h"

namespace interface {

// Maps the parseBlock codes to their errmsg texts; any other code gets the general
// processing-error text.
const char* deserializeErrorText(int code) {
  switch (code) {
    case RC_NOT_JSON:
      return "Ошибка в формате данных ответа";
    case RC_EMPTY:
      return "Данные отсутствуют";
    case RC_NO_BLOCK:
      return "Отсутствует необходимый блок данных";
    default:
      return "Ошибка обработки полученных данных";
  }
}

std::string InputInterfaces::serialize() { return serialize(buildBody()); }

std::string InputInterfaces::serialize(const Json::Value& body) { return JsonOut(body, false); }

void InputInterfaces::ws_base_default(WS_ctx* context) {
  ctx = context;
  request_text.clear();
}

void OutputInterfaces::ws_base_default(WS_ctx* context) {
  ctx = context;
  response_text.clear();
  err.clear();
  errmsg.clear();
  message.clear();
}

// The checks run in order, so an empty text gives RC_EMPTY before any parsing, and a JSON array
// gives RC_NOT_JSON rather than RC_NO_BLOCK.
int OutputInterfaces::parseBlock(const std::string& text, const char* root, Json::Value* block) {
  if (text.empty()) return RC_EMPTY;
  Json::Value answer;
  if (!JsonParse(text, answer) || !answer.isObject()) return RC_NOT_JSON;
  if (memberObject(answer, root) == nullptr) return RC_NO_BLOCK;
  block->swap(answer[root]);  // taken over, not copied: answers can be long
  return 0;
}

void OutputInterfaces::readResult(const Json::Value& block) {
  readText("err", block, &err);
  readText("errmsg", block, &errmsg);
  readText("message", block, &message);
}

// root_ is set in the initializer before ws_default binds no context and clears the texts.
ResultOutput::ResultOutput(const char* root) : root_(root) { ResultOutput::ws_default(nullptr); }

void ResultOutput::ws_default(WS_ctx* context) { ws_base_default(context); }

// Succeeds whenever the root block parses, even when the block carries none of the three members.
int ResultOutput::deserialize(const std::string& text) {
  Json::Value block;
  int rc = parseBlock(text, root_, &block);
  if (rc != 0) return rc;
  readResult(block);
  return 0;
}

}  // namespace interface
