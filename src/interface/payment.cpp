/*
 * Defines the bonus-payment family from one rules record: the input is journalled under
 * "PayBonus", the output reads the answer under the same root, and the proxy only forwards to the
 * shared callService. buildBody gathers the member and order keys, the cheque count, the
 * transaction's keys, the lines and their points total, then wraps them under the root.
 */
#include "interface/payment.h"

#include <utility>

#include "interface/order_amounts.h"

namespace interface {
namespace payment {

namespace {

const FamilyRules kPayment = {
    "PayBonus",
    "PayBonus",
    /*purchase=*/true,
    /*completes_prices=*/true,
    /*keeps_transact_id=*/false,
    /*reads_earlier=*/false,
};

}  // namespace

Payment_Input::Payment_Input() : JournalledInput(kPayment) {}

Json::Value Payment_Input::buildBody() {
  Json::Value object(Json::objectValue);
  putMemberAndOrder(object);
  object["num_check"] = gsCount();
  // Only a transaction adds "azs" from its location and "zakaz" from its order text.
  if (const ui_Transaction* own = transaction()) {
    object["azs"] = own->location;
    putOptText(object, "zakaz", own->zakaz);
  }
  putLines(object);
  // The total is the lines' points (pointsTotal), not their money sums.
  putTotal(object, "sum", pointsTotal(items()));
  return wrapBody(std::move(object));
}

Payment_Output::Payment_Output() : ResultOutput(kPayment.body_root) {}

Payment_Proxy::Payment_Proxy(WS_ctx* context) { ProxyInit(context); }

Payment_Proxy::~Payment_Proxy() = default;

int Payment_Proxy::getPaymentProc(Payment_Input* input, Payment_Output* output) {
  return callService(input, output);
}

}  // namespace payment
}  // namespace interface
