// SettleInput: the input base of commit and undo, whose bodies settle the
// last payment or return (order_parts.h).
#include "interface/order_parts.h"

#include <utility>

namespace interface {

SettleInput::SettleInput(const FamilyRules& rules) : JournalledInput(rules) {
  SettleInput::ws_default(nullptr);
}

void SettleInput::ws_default(WS_ctx* context) {
  journalled_default(context);
  event_time.clear();
  oper_type = SETTLES_NOTHING;
}

Json::Value SettleInput::buildBody() {
  Json::Value object(Json::objectValue);
  if (oper_type == SETTLES_PAYMENT) object["ret"] = "pay";
  if (oper_type == SETTLES_RETURN) object["ret"] = "ret";
  putOrderParts(object, oper_type == SETTLES_RETURN ? orig.get() : nullptr);
  putAmounts(object);
  return wrapBody(std::move(object));
}

}  // namespace interface
