// JournalledInput's defaults and the one reading of the POS member that the
// four money families share (FamilyRules tells them apart): the card and
// the cheque, and for a purchase its lines, its transaction with the order
// UUID made from it, and the earlier sale a return refers to.
#include "interface/order_parts.h"

#include <cstdlib>
#include <utility>

#include "util/datetime.h"
#include "util/oid.h"

namespace interface {

namespace {

const char kDefaultRownum[] = "1";
const char kDefaultPay[] = "MIX";

// A POS date and time as the journal keeps it, YYYYMMDDhhmmss; none when the
// text is no valid date and time.
OptText readDateTime(const char* name, const Json::Value& object) {
  std::string text;
  readText(name, object, &text);
  const _datetime::dateTime value(text);
  if (!value.valid()) return OptText();
  return value.get_datetime_str();
}

// The UUID that names the cheque towards the centre. None when no key can
// be made (no station, a transaction id that is no number) or when the UUID
// library cannot allocate: the request then goes without one.
OptText orderUuid(const std::string& location, const std::string& id, const std::string& rownum) {
  char* key = get_oid_strkey(location, id, rownum);
  if (key == nullptr) return OptText();
  OptText uuid;
  try {
    char* text = mk_uuid_v3(key);
    if (text != nullptr) {
      uuid = std::string(text);
      std::free(text);
    }
  } catch (...) {
    uuid.reset();
  }
  std::free(key);
  return uuid;
}

// One element of "Check" at its 1-based `position`.
std::unique_ptr<ui_OrderItem> readOrderItem(const Json::Value& element, unsigned position) {
  std::unique_ptr<ui_OrderItem> line(new ui_OrderItem());
  line->readShared(element, position);
  line->pay = kDefaultPay;
  readText("pay", element, &line->pay);
  readText("points", element, &line->points);
  readText("base_price", element, &line->base_price);
  readOptText("payinfo", element, &line->payinfo);
  return line;
}

// A "Transact" or "OrigTransact" object without its UUID; `rownum` is the
// row number when the object has none of its own.
std::unique_ptr<ui_Transaction> readTransaction(const Json::Value& object, const std::string& rownum) {
  std::unique_ptr<ui_Transaction> transaction(new ui_Transaction());
  readText("ID", object, &transaction->trnum);
  transaction->date_time = readDateTime("DateTime", object);
  readText("Location", object, &transaction->location);
  readOptText("shift", object, &transaction->shift);
  transaction->shift_date = readDateTime("ShiftDate", object);
  readOptText("operID", object, &transaction->oper_id);
  readOptText("operFIO", object, &transaction->oper_fio);
  readText("Terminal", object, &transaction->terminal);
  transaction->num_check = rownum;
  readText("num_check", object, &transaction->num_check);
  return transaction;
}

// The lines of "Check", read into `items` and completed when `completes`.
// False when an amount of them is not a finite number: one the POS gave, one
// derived, or a total that a money body makes of the lines (totalsFinite).
// Such a body would reach the centre without its sum, so the request is
// refused here, before anything is sent.
bool readLines(const Json::Value* check, bool completes, ui_OrderItem_List* items) {
  bool finite = true;
  forEachObject(check, [completes, items, &finite](const Json::Value& element, unsigned position) {
    if (!finite) return;
    std::unique_ptr<ui_OrderItem> line = readOrderItem(element, position);
    finite = givenAmountsFinite(*line) && (!completes || completePrices(*line));
    items->append(std::move(line));
  });
  return finite && totalsFinite(items);
}

}  // namespace

JournalledInput::JournalledInput(const FamilyRules& rules) : rules_(rules) {
  JournalledInput::ws_default(nullptr);
}

void JournalledInput::ws_default(WS_ctx* context) { journalled_default(context); }

void JournalledInput::journalled_default(WS_ctx* context) {
  product_base_default(context);
  member.reset();
  orig.reset();
  offline = false;
}

int JournalledInput::readRequest(const Json::Value& block) {
  const Json::Value* request = memberObject(block, rules_.request_member);
  if (request == nullptr) return RC_NO_BLOCK;

  std::unique_ptr<ui_LOYMember> read(new ui_LOYMember());
  readText("CardNum", *request, &read->cardnum);
  if (read->cardnum.size() > kCardNumMaxBytes) return RC_CARD_TOO_LONG;
  readText("Card", *request, &read->card);
  bool read_offline = false;
  readFlag("Offline", *request, &read_offline);
  read->gscount = std::string(kDefaultGsCount);
  readOptText("GSCount", *request, &read->gscount);
  read->order.reset(new ui_Order());
  readText("CheckId", *request, &read->order->check_id);
  readText("CheckNum", *request, &read->order->trnum);
  if (rules_.purchase) {
    const int code = readPurchase(*request, read.get());
    if (code != 0) return code;
  }
  member = std::move(read);
  offline = read_offline;
  return 0;
}

int JournalledInput::readPurchase(const Json::Value& request, ui_LOYMember* read) {
  ui_Order& order = *read->order;
  readText("qr_code", request, &read->qr_code);
  readText("qr_type", request, &read->qr_type);
  std::string rownum = kDefaultRownum;
  readText("num_check", request, &rownum);
  std::string earlier_rownum = kDefaultRownum;
  readText("num_check_ret", request, &earlier_rownum);

  if (const Json::Value* check = memberArray(request, "Check")) {
    order.items.reset(new ui_OrderItem_List());
    if (!readLines(check, rules_.completes_prices, order.items.get())) return RC_NO_BLOCK;
  }

  if (const Json::Value* transact = memberObject(request, "Transact")) {
    std::unique_ptr<ui_Transaction> transaction = readTransaction(*transact, rownum);
    if (!transaction->trnum.empty()) order.trnum = transaction->trnum;
    // Made here, once, from the values as the POS sent them: a station or
    // terminal the runner fills in later must not change the cheque's name.
    transaction->zakaz = orderUuid(transaction->location, transaction->trnum, transaction->num_check);
    order.zakaz = transaction->zakaz;
    if (!rules_.keeps_transact_id) transaction->trnum.clear();
    order.transaction = std::move(transaction);
  }

  if (rules_.reads_earlier) {
    const Json::Value* earlier = memberObject(request, "OrigTransact");
    orig = earlier != nullptr ? readTransaction(*earlier, earlier_rownum) : nullptr;
  }
  return 0;
}

}  // namespace interface
