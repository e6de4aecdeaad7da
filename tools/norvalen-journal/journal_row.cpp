#include "journal_row.h"

#include <json/json.h>

#include "util/json_value.h"

namespace journal {

namespace {

// The scalar member `name` of `object` as text; empty when it is missing or
// not a scalar.
std::string MemberText(const Json::Value& object, const char* name) {
  if (!object.isObject()) return std::string();
  const Json::Value& member = object[name];
  if (member.isNull() || member.isArray() || member.isObject()) return std::string();
  return Jval2Str(member);
}

// The card of a request block: CardNum of the command's member ({"PayBonus":
// {"CardNum": ...}}), or of the block itself when it has none.
std::string RequestCard(const Json::Value& request) {
  if (!request.isObject()) return std::string();
  for (const std::string& name : request.getMemberNames()) {
    const std::string card = MemberText(request[name], "CardNum");
    if (!card.empty()) return card;
  }
  return MemberText(request, "CardNum");
}

}  // namespace

void Summarize(const std::string& request, const std::string& response, JournalRow* row) {
  Json::Value parsed;
  if (!request.empty() && JsonParse(request, parsed)) row->card = RequestCard(parsed);
  parsed = Json::Value();
  if (!response.empty() && JsonParse(response, parsed) && parsed.isObject()) {
    row->replyRead = true;
    row->code = MemberText(parsed, "err");
    row->message = MemberText(parsed, "errMsg");
  }
}

std::string TypeWord(int operType) {
  switch (operType) {
    case storage::OPER_PAYMENT:
      return "списание";
    case storage::OPER_RETURN:
      return "возврат";
    case storage::OPER_COMMIT:
      return "фиксация";
    case storage::OPER_UNDO:
      return "отмена";
    default:
      return "тип " + std::to_string(operType);
  }
}

std::string OutcomeText(const JournalRow& row) {
  if (row.unfinished()) return "нет ответа";
  if (row.replyRead && !row.code.empty()) {
    return row.message.empty() ? row.code : row.code + " " + row.message;
  }
  if (row.hasErrorCode) return "код " + std::to_string(row.errorCode);
  return std::string();
}

bool Succeeded(const JournalRow& row) {
  return !row.unfinished() && row.replyRead && row.code == "0";
}

}  // namespace journal
