/*
 * Turns a POS card query into the centre's "CardInfo" body, and turns the centre's "CardInfo"
 * answer back into card and discount records. Card_Input::readRequest fills its fields and a fresh
 * line list from the request block, and buildBody later reads those same fields, so a body
 * reflects what the last read stored. Card_Output::deserialize builds one card record and a
 * discount list from the answer. Card_Proxy::getCardInfo runs the shared call and then fills that
 * record's empty card number and card from the input. The "gsm" prefix is added to lines on the
 * way out and taken off discount ids on the way in.
 */
#include "interface/cards.h"

#include <cmath>
#include <utility>

#include "util/convert.h"

namespace interface {
namespace cards {

namespace {

const char kRoot[] = "CardInfo";
const char kGsmPrefix[] = "gsm";
// sizeof counts the terminating zero, so for "gsm" the prefix length is 3.
const std::size_t kGsmPrefixBytes = sizeof(kGsmPrefix) - 1;
const char kDefaultCardType[] = "b";

bool hasGsmPrefix(const std::string& text) {
  // The compare reads at most the first three characters, so a shorter text such as "gs" simply
  // does not match.
  return text.compare(0, kGsmPrefixBytes, kGsmPrefix) == 0;
}

// One element of "Check" at its 1-based `position`.
std::unique_ptr<ui_CardInfoLine> readCardInfoLine(const Json::Value& element, unsigned position) {
  std::unique_ptr<ui_CardInfoLine> line(new ui_CardInfoLine());
  line->readShared(element, position);
  // The sale price starts as the line's price, so an element without "sale_price" is valued at
  // "price".
  line->sale_price = line->price;
  readText("sale_price", element, &line->sale_price);
  // Only LINE_KIND_GSM lines get the prefix, and never twice: an art of "123" becomes "gsm123",
  // while "gsm123" stays as it is.
  if (line->kind == LINE_KIND_GSM && !hasGsmPrefix(line->art)) line->art = kGsmPrefix + line->art;
  return line;
}

}  // namespace

// ---- Nested objects ----

ui_CardInfoLine::ui_CardInfoLine() { ws_default(nullptr); }

void ui_CardInfoLine::finalize() {
  finalizeShared();
  sale_price.clear();
}

ui_CardInfo::ui_CardInfo() { ws_default(nullptr); }

void ui_CardInfo::finalize() {
  id.reset();
  cardnum.clear();
  status.clear();
  card.clear();
  type.clear();
  discount.reset();
  reason_block.reset();
  tier_name.reset();
  max_score.reset();
  points.reset();
  sum_min.reset();
  sum_max.reset();
}

ui_DiscountItem::ui_DiscountItem() { ws_default(nullptr); }

void ui_DiscountItem::finalize() {
  title.reset();
  id.clear();
  discount.clear();
}

// ---- Card_Input ----

Card_Input::Card_Input() { Card_Input::ws_default(nullptr); }

void Card_Input::ws_default(WS_ctx* context) {
  product_base_default(context);
  cardnum.clear();
  card.clear();
  qr_code.clear();
  qr_type.clear();
  check_id.clear();
  check_num.clear();
  sum.clear();
  items.reset();
}

int Card_Input::readRequest(const Json::Value& block) {
  const Json::Value* request = memberObject(block, kRoot);
  if (request == nullptr) return RC_NO_BLOCK;

  // Each field is cleared before it is read, so a member missing from this request does not keep
  // the previous request's value. An early return below leaves the later fields as they were.
  cardnum.clear();
  readText("CardNum", *request, &cardnum);
  if (cardnum.empty()) return RC_NO_CARD;
  if (cardnum.size() > kCardNumMaxBytes) return RC_CARD_TOO_LONG;

  qr_code.clear();
  readText("qr_code", *request, &qr_code);
  qr_type.clear();
  readText("qr_type", *request, &qr_type);
  // With no "qr_type", an empty qr_code gives "mf" and any other gives "qr".
  if (qr_type.empty()) qr_type = defaultQrType(qr_code);
  card.clear();
  readText("Card", *request, &card);
  check_id.clear();
  readText("CheckId", *request, &check_id);
  check_num.clear();
  readText("CheckNum", *request, &check_num);
  sum.clear();
  readText("sum", *request, &sum);

  // The list is built on its own and moved in at the end, so every successful read replaces items,
  // even when "Check" is absent or empty.
  std::unique_ptr<ui_OrderList> lines(new ui_OrderList());
  forEachObject(memberArray(*request, "Check"),
                [&lines](const Json::Value& element, unsigned position) {
                  lines->append(readCardInfoLine(element, position));
                });
  items = std::move(lines);
  return 0;
}

Json::Value Card_Input::buildBody() {
  Json::Value info(Json::objectValue);
  info["cardnum"] = cardnum;
  info["qr_code"] = qr_code;
  // The default is applied again because qr_type may still be empty when the fields were set
  // without readRequest.
  info["qr_type"] = qr_type.empty() ? std::string(defaultQrType(qr_code)) : qr_type;

  if (items) {
    Json::Value& list = info["articul_list"] = Json::Value(Json::arrayValue);
    double total = 0;
    for (const auto& line : items->items) {
      if (!line) continue;
      Json::Value entry = lineEntry(*line);
      putAmount(entry, "price", line->sale_price);
      putAmount(entry, "sum", line->sum);
      // A line without a usable sum is priced by count.
      double line_sum = 0;
      if (!parseAmount(line->sum, &line_sum)) {
        // For example, a line with no usable sum, sale_price "10.50" and cnt "3" adds 31.5 to the
        // total. A part that cannot be parsed counts as 0.
        line_sum = amountOrZero(line->sale_price) * amountOrZero(line->cnt);
      }
      total += line_sum;
      list.append(std::move(entry));
    }
    // Amounts beyond any cheque can add up past the range of a double.
    if (total > 0 && std::isfinite(total)) info["sum"] = dbl2str(total, 2);
    // A POS "sum" replaces the computed total outright. Without a line list, neither sum is
    // written.
    if (!sum.empty()) info["sum"] = sum;
  }

  Json::Value body(Json::objectValue);
  body[kRoot] = std::move(info);
  return body;
}

// ---- Card_Output ----

Card_Output::Card_Output() { Card_Output::ws_default(nullptr); }

void Card_Output::ws_default(WS_ctx* context) {
  ws_base_default(context);
  articul.clear();
  status_letter.clear();
  cards.reset();
  discounts.reset();
}

int Card_Output::deserialize(const std::string& text) {
  Json::Value block;
  int rc = parseBlock(text, kRoot, &block);
  if (rc != 0) return rc;

  readText("articul", block, &articul);
  readText("err", block, &err);
  readText("errmsg", block, &errmsg);

  std::unique_ptr<ui_CardInfo> record(new ui_CardInfo());
  readText("status", block, &record->status);
  std::string upper = record->status;
  toUpper(upper);
  status_letter = firstCharacter(upper);
  // The default is set before the read, so it remains only when the answer has no "type".
  record->type = kDefaultCardType;
  readText("type", block, &record->type);
  readOptText("sum_min", block, &record->sum_min);
  readOptText("sum_max", block, &record->sum_max);
  // points is also read from "sum_max", so it holds the same text as sum_max.
  readOptText("sum_max", block, &record->points);
  readOptText("max_score", block, &record->max_score);
  std::unique_ptr<ui_CardInfo_List> records(new ui_CardInfo_List());
  records->append(std::move(record));
  // After a parsed answer, cards holds exactly this one record.
  cards = std::move(records);

  std::unique_ptr<ui_DiscountList> found(new ui_DiscountList());
  forEachObject(memberArray(block, "articul_discount"),
                [&found](const Json::Value& element, unsigned) {
                  std::string id;
                  readText("id", element, &id);
                  // An id that is just "gsm" becomes empty after the prefix is removed and is then
                  // skipped like any other empty id.
                  if (hasGsmPrefix(id)) id.erase(0, kGsmPrefixBytes);
                  if (id.empty()) return;
                  std::unique_ptr<ui_DiscountItem> item(new ui_DiscountItem());
                  item->id = id;
                  readText("discount", element, &item->discount);
                  found->append(std::move(item));
                });
  // An answer without a usable discount leaves none, not those of an
  // earlier answer.
  discounts.reset(found->empty() ? nullptr : found.release());
  return 0;
}

// ---- Card_Proxy ----

Card_Proxy::Card_Proxy(WS_ctx* context) { ProxyInit(context); }

Card_Proxy::~Card_Proxy() = default;

void completeFirstCard(const Card_Input& input, Card_Output* output) {
  // Only the first non-null record is touched: the break ends the loop after it.
  if (!output->cards) return;
  for (const auto& record : output->cards->items) {
    if (!record) continue;
    if (record->cardnum.empty()) record->cardnum = input.cardnum;
    if (record->card.empty()) record->card = input.card;
    break;
  }
}

int Card_Proxy::getCardInfo(Card_Input* input, Card_Output* output) {
  int code = callService(input, output);
  // Completion happens only on code 0, so a failed call leaves the answer's records as they were
  // parsed.
  if (code == 0) completeFirstCard(*input, output);
  return code;
}

}  // namespace cards
}  // namespace interface
