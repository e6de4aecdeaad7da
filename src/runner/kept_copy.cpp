/*
 * Copies a kept payment or return request into the commit or undo that settles it. copyKept drives
 * the copy: first the card fields, then the order with its lines and transaction, then, for a
 * return, the earlier sale. SourceRules decides whether card fields overwrite the target outright
 * and whether the earlier sale is copied. copyText, copyOpt and ensure update the target's
 * existing parts in place and leave its values wherever the source has none.
 */
#include "runner/kept_copy.h"

#include <memory>
#include <string>

namespace {

using interface::JournalledInput;
using interface::OptText;
using interface::ui_LOYMember;
using interface::ui_Order;
using interface::ui_OrderItem;
using interface::ui_OrderItem_List;
using interface::ui_Transaction;

// How the kind of the kept request changes the copy.
struct SourceRules {
  bool card_always;     // card fields copied even when empty
  bool copies_earlier;  // the sale a return refers to
};

// A payment copies only its non-empty card fields and no earlier sale. A return overwrites the
// card fields and copies the sale it refers to.
const SourceRules kFromPayment = {false, false};
const SourceRules kFromReturn = {true, true};

// "When not empty": a text the source lacks leaves the target's.
void copyText(const std::string& from, std::string* to) {
  // Example: an empty card number in the source keeps the number the POS put in the target.
  if (!from.empty()) *to = from;
}

// "Replaced by a copy when present".
void copyOpt(const OptText& from, OptText* to) {
  // The OptText is tested as a bool, so an absent source value leaves the target's value.
  if (from) *to = from;
}

template <class Part>
Part& ensure(std::unique_ptr<Part>* part) {
  // A part is created only when missing, so an existing target part keeps whatever fields the
  // source does not overwrite.
  if (!*part) part->reset(new Part());
  return **part;
}

void copyCard(const ui_LOYMember& from, ui_LOYMember* to, const SourceRules& rules) {
  // For a return, an empty source field also empties the target's field.
  if (rules.card_always) {
    to->cardnum = from.cardnum;
    to->card = from.card;
    to->qr_code = from.qr_code;
    to->qr_type = from.qr_type;
  } else {
    copyText(from.cardnum, &to->cardnum);
    copyText(from.card, &to->card);
    copyText(from.qr_code, &to->qr_code);
    copyText(from.qr_type, &to->qr_type);
  }
  // The points count follows the optional rule under both rules.
  copyOpt(from.gscount, &to->gscount);
}

std::unique_ptr<ui_OrderItem> copyLine(const ui_OrderItem& from) {
  // Each line is built fresh, so its fields start empty. kind is copied as it stands.
  std::unique_ptr<ui_OrderItem> line(new ui_OrderItem());
  copyOpt(from.intid, &line->intid);
  copyOpt(from.title, &line->title);
  copyOpt(from.payinfo, &line->payinfo);
  line->kind = from.kind;
  copyText(from.art, &line->art);
  copyText(from.cnt, &line->cnt);
  copyText(from.price, &line->price);
  copyText(from.base_price, &line->base_price);
  copyText(from.points, &line->points);
  copyText(from.sum, &line->sum);
  copyText(from.pay, &line->pay);
  return line;
}

void copyTransaction(const ui_Transaction& from, std::unique_ptr<ui_Transaction>* to) {
  ui_Transaction& target = ensure(to);
  copyText(from.trnum, &target.trnum);
  copyText(from.location, &target.location);
  copyText(from.terminal, &target.terminal);
  copyText(from.num_check, &target.num_check);
  copyOpt(from.date_time, &target.date_time);
  copyOpt(from.shift, &target.shift);
  copyOpt(from.shift_date, &target.shift_date);
  copyOpt(from.oper_id, &target.oper_id);
  copyOpt(from.oper_fio, &target.oper_fio);
  copyOpt(from.zakaz, &target.zakaz);
}

void copyOrder(const ui_Order& from, ui_Order* to) {
  // Cheque id and order number overwrite the target's under both rules.
  to->check_id = from.check_id;
  to->trnum = from.trnum;
  copyOpt(from.zakaz, &to->zakaz);
  if (from.items) {
    // When the source has lines, they replace the target's whole list; null entries are skipped. A
    // source with no lines leaves the target's list.
    std::unique_ptr<ui_OrderItem_List> lines(new ui_OrderItem_List());
    for (const auto& line : from.items->items) {
      if (line) lines->append(copyLine(*line));
    }
    to->items = std::move(lines);
  }
  if (from.transaction) copyTransaction(*from.transaction, &to->transaction);
}

int copyKept(const JournalledInput* source, JournalledInput* target, const SourceRules& rules) {
  // With both pointers null, the missing source is the one reported.
  if (source == nullptr) return RC_NO_KEPT_REQUEST;
  if (target == nullptr) return RC_NO_COPY_TARGET;
  // A source with no card member copies nothing at all, not even the flags below.
  if (!source->member) return 0;

  // These three flags always follow the kept request.
  target->offline = source->offline;
  target->zero_fill = source->zero_fill;
  target->id_length = source->id_length;
  ui_LOYMember& member = ensure(&target->member);
  copyCard(*source->member, &member, rules);
  if (source->member->order) copyOrder(*source->member->order, &ensure(&member.order));
  // Only a return copies orig, and only when it has one.
  if (rules.copies_earlier && source->orig) copyTransaction(*source->orig, &target->orig);
  return 0;
}

}  // namespace

// The four entry points differ only in the rules they pass; each input converts to
// JournalledInput.
int copyCommitPaym(const interface::payment::Payment_Input* source,
                   interface::commits::Commit_Input* target) {
  return copyKept(source, target, kFromPayment);
}

int copyUndoPaym(const interface::payment::Payment_Input* source, interface::undo::Undo_Input* target) {
  return copyKept(source, target, kFromPayment);
}

int copyCommitRtrn(const interface::rtrn::Rtrn_Input* source, interface::commits::Commit_Input* target) {
  return copyKept(source, target, kFromReturn);
}

int copyUndoRtrn(const interface::rtrn::Rtrn_Input* source, interface::undo::Undo_Input* target) {
  return copyKept(source, target, kFromReturn);
}
