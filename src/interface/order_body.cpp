// The body rules the money families share: the member and the order, the
// transaction block, the purchase lines, and the root that wraps them
// (order_parts.h tells which keys each one writes).
#include "interface/order_parts.h"

#include <utility>

#include "util/datetime.h"

namespace interface {

namespace {

const char kDefaultReader[] = "1";

// A kept date and time as the centre reads it: DD.MM.YYYY under `date_key`
// and hh:mm:ss under `time_key`; neither when it is not valid.
void putDateAndTime(Json::Value& object, const char* date_key, const char* time_key, const OptText& kept) {
  if (!kept) return;
  _datetime::dateTime value(*kept);
  if (!value.valid()) return;
  value.getDate().set_dateFmt(_datetime::DMY);
  value.getDate().set_dateSep(".");
  value.getTime().set_timeSep(":");
  const CText date = value.getDate().show_date();
  const CText time = value.getTime().show_time();
  if (date.isNull() || time.isNull()) return;
  object[date_key] = date.str();
  object[time_key] = time.str();
}

}  // namespace

void JournalledInput::putMemberAndOrder(Json::Value& object) const {
  const ui_Order* cheque = order();
  object["cardnum"] = member ? member->cardnum : std::string();
  object["trnum"] = cheque != nullptr ? cheque->trnum : std::string();
  if (member && !member->qr_code.empty()) {
    object["qr_code"] = member->qr_code;
    object["qr_type"] = member->qr_type.empty() ? std::string(defaultQrType(member->qr_code)) : member->qr_type;
  }
  if (cheque != nullptr) putOptText(object, "zakaz", cheque->zakaz);
}

void JournalledInput::putTransactionBlock(Json::Value& object, const ui_Transaction* earlier) const {
  const ui_Transaction* own = transaction();
  if (own == nullptr) return;
  putText(object, "trnum", own->trnum);
  object["azs"] = own->location;
  object["reader"] = own->terminal.empty() ? std::string(kDefaultReader) : own->terminal;
  putOptText(object, "zakaz", own->zakaz);
  object["num_check"] = own->num_check;
  putOptText(object, "shift_num", own->shift);
  putDateAndTime(object, "shift_date", "shift_time", own->shift_date);
  putDateAndTime(object, "event_date", "event_time", own->date_time);
  if (earlier != nullptr) {
    object["trnum_ret"] = earlier->trnum;
    object["num_check_ret"] = earlier->num_check;
  }
}

void JournalledInput::putLines(Json::Value& object) const {
  const ui_OrderItem_List* lines = items();
  if (lines == nullptr) return;
  Json::Value& list = object["articul_list"] = Json::Value(Json::arrayValue);
  for (const auto& line : lines->items) {
    if (!line) continue;
    Json::Value entry = lineEntry(*line);
    putAmount(entry, "price_after", line->price);
    putAmount(entry, "price", line->base_price);
    list.append(std::move(entry));
  }
}

void JournalledInput::putOrderParts(Json::Value& object, const ui_Transaction* earlier) const {
  putMemberAndOrder(object);
  putTransactionBlock(object, earlier);
  putLines(object);
}

Json::Value JournalledInput::wrapBody(Json::Value&& object) const {
  Json::Value body(Json::objectValue);
  body[rules_.body_root] = std::move(object);
  return body;
}

}  // namespace interface
