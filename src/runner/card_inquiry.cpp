// Card information: what a loyalty card is worth before a purchase. The
// operation asks the centre about the card (by number or QR code, with the
// cheque's articles), turns the answer into the card part of the reply, and
// remembers the card's identity in the card record, from which a following
// payment or return takes the card when its own request has none. It keeps
// no journal row.
#include "interface/message_fields.h"
#include "runner/card_record.h"
#include "runner/operation_frame.h"
#include "runner/runner.h"
#include "util/convert.h"
#include "util/text_field.h"

namespace {

using interface::cards::ui_CardInfo;
using interface::cards::ui_DiscountItem;

// An amount that the answer did not give.
const char* const kNoAmount = "0.0";
// The card id kept when the request names no card.
const char* const kAnonymousCard = "HASH";

// The card object of the reply from the first card record of the answer.
Json::Value card_entry(const ui_CardInfo& record) {
  Json::Value entry(Json::objectValue);
  entry["CardNum"] = record.cardnum;
  interface::putOptText(entry, "Discount", record.discount);
  entry["Points"] = kNoAmount;
  if (record.sum_max) entry["Points"] = *record.sum_max;
  if (record.points) entry["Points"] = *record.points;
  entry["Status"] = record.status;
  entry["Type"] = record.type;
  interface::putOptText(entry, "TierName", record.tier_name);
  interface::putOptText(entry, "ReasonBlock", record.reason_block);
  interface::putOptText(entry, "Id", record.id);
  return entry;
}

// The reply's root members that the first card record sets, over the
// defaults in `members`.
void put_card_totals(const ui_CardInfo& record, Json::Value& members) {
  members["MemberStatus"] = "01";
  if (record.sum_max) {
    members["Bonus"] = *record.sum_max;
    members["MaxBonus"] = *record.sum_max;
  }
  if (record.sum_min) members["MinBonus"] = *record.sum_min;
  if (record.points) members["Bonus"] = *record.points;
  if (record.max_score) members["MaxScore"] = *record.max_score;
  members["Type"] = firstCharacter(record.type);
}

Json::Value discount_entry(const ui_DiscountItem& item) {
  Json::Value entry(Json::objectValue);
  // One per cheque line: the keys are not copied (see literalMember).
  interface::literalMember(entry, "Id") = item.id;
  interface::literalMember(entry, "Discount") =
      item.discount.empty() ? std::string("0") : item.discount;
  return entry;
}

const OperationTraits kCardTraits = {
    CMD_CARD_INFO,
    "Получение информации по карте : ( ",
    kCardBusyText,
    "Ошибка формата команды для получения данных по карте",
    /*forgetsPoints=*/false,
    /*noLinkMembers=*/true,
    /*journalled=*/false,
    CHEQUE_FROM_TRANSACTION,  // not journalled: unused
    /*cardFromRecord=*/false,
};

class CardInquiry : public FrameOperation {
 public:
  explicit CardInquiry(CardSet& set) : FrameOperation(kCardTraits, set), set_(set) {}

  // A new inquiry forgets the previous card until its request has been read,
  // so a refused request leaves no card behind.
  void onCardRecord(tavrelCardInfo& card) override {
    card._change_own_state(false);
    card.setCardId(nullptr);
    card.setCardNum(nullptr);
  }
  void beforeCall(tavrelCardInfo& kept) override {
    const interface::cards::Card_Input& in = *set_.input;
    kept.setCardNum(TextOrNull(in.cardnum));
    kept.setCardId(in.card.empty() ? kAnonymousCard : in.card.c_str());
    kept.setChequeId(TextOrNull(in.check_id));
    kept.setChequeNum(TextOrNull(in.check_num));
    kept.setQRCode(TextOrNull(in.qr_code));
    kept.setQRType(TextOrNull(in.qr_type));
  }

  Json::Value answerMembers() override {
    interface::cards::Card_Output& out = *set_.output;
    Json::Value members(Json::objectValue);
    if (!out.articul.empty()) members["BlockedProducts"] = out.articul;
    members["Cards"] = Json::Value(Json::arrayValue);
    members["MemberStatus"] = "00";
    members["Bonus"] = kNoAmount;
    members["MaxBonus"] = kNoAmount;
    members["MinBonus"] = kNoAmount;
    members["MaxScore"] = kNoAmount;
    members["Status"] = out.status_letter;
    interface::cards::completeFirstCard(*set_.input, &out);
    if (out.cards) {
      for (const auto& record : out.cards->items) {
        if (!record) continue;
        members["Cards"].append(card_entry(*record));
        put_card_totals(*record, members);
        break;  // later records are not looked at
      }
    }
    if (out.discounts && !out.discounts->empty()) {
      Json::Value& list = members["ArticulDiscount"] = Json::Value(Json::arrayValue);
      for (const auto& item : out.discounts->items) {
        if (item) list.append(discount_entry(*item));
      }
    }
    return members;
  }

 private:
  CardSet& set_;
};

}  // namespace

int tavrelRunner::runCardInfo(const Json::Value& block, Json::Value& reply) {
  CardInquiry op(cardSet);
  return runFrame(op, block, reply);
}
