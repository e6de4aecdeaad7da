// JournalledInput's view of its parts: what the money families' bodies,
// the runner and the journal row read of the request as read, and the
// station and terminal the runner fills in.
#include "interface/order_parts.h"

#include "util/convert.h"
#include "util/text_field.h"

namespace interface {

namespace {

// The optional text, or null when there is none or it is empty.
const char* optOrNull(const OptText& text) { return text ? TextOrNull(*text) : nullptr; }

}  // namespace

// Every getter reaches its part through the chain member, order, transaction or items. Any missing
// link gives null rather than failing.
const ui_Order* JournalledInput::order() const { return member ? member->order.get() : nullptr; }

const ui_Transaction* JournalledInput::transaction() const {
  const ui_Order* cheque = order();
  return cheque != nullptr ? cheque->transaction.get() : nullptr;
}

// The non-const twin is what completeLocation and completeTerminal write through.
ui_Transaction* JournalledInput::transaction() {
  return member && member->order ? member->order->transaction.get() : nullptr;
}

const ui_OrderItem_List* JournalledInput::items() const {
  const ui_Order* cheque = order();
  return cheque != nullptr ? cheque->items.get() : nullptr;
}

std::string JournalledInput::gsCount() const {
  // The fallback covers the cases with no member and with a gscount that finalize has reset.
  // readRequest itself seeds "1" before reading.
  return member && member->gscount ? *member->gscount : std::string(kDefaultGsCount);
}
const char* JournalledInput::getOrderUuid() const {
  const ui_Transaction* own = transaction();
  // A transaction zakaz that is set but empty returns null without falling back to the order's. As
  // read, readPurchase makes both the same value.
  if (own != nullptr && own->zakaz) return optOrNull(own->zakaz);
  const ui_Order* cheque = order();
  return cheque != nullptr ? optOrNull(cheque->zakaz) : nullptr;
}

const char* JournalledInput::getOrigOrderUuid() const { return orig ? optOrNull(orig->zakaz) : nullptr; }

const char* JournalledInput::getCheckRownum() const {
  const ui_Transaction* own = transaction();
  // readTransaction seeds num_check with a row number that defaults to "1", so a read transaction
  // usually yields a text here.
  return own != nullptr ? TextOrNull(own->num_check) : nullptr;
}

const char* JournalledInput::getOrigCheckRownum() const {
  return orig ? TextOrNull(orig->num_check) : nullptr;
}

const char* JournalledInput::getCardNum() const { return member ? TextOrNull(member->cardnum) : nullptr; }

const char* JournalledInput::getQRCode() const { return member ? TextOrNull(member->qr_code) : nullptr; }

const char* JournalledInput::getQRType() const { return member ? TextOrNull(member->qr_type) : nullptr; }

const char* JournalledInput::getOrderNum() const {
  const char* cheque = getChequeNum();
  // When both texts are empty the result is null.
  return cheque != nullptr ? cheque : getTransactionId();
}

CText JournalledInput::getOrderSum() const {
  // Without an order the result is a null CText. An order without a line list gives the text of 0,
  // since pointsTotal treats a null list as 0.
  if (order() == nullptr) return CText();
  return CText(dbl2str(pointsTotal(items()), 2));
}

const char* JournalledInput::getChequeNum() const {
  const ui_Order* cheque = order();
  return cheque != nullptr ? TextOrNull(cheque->trnum) : nullptr;
}

const char* JournalledInput::getTransactionId() const {
  const ui_Transaction* own = transaction();
  return own != nullptr ? TextOrNull(own->trnum) : nullptr;
}

const char* JournalledInput::getDateTime() const {
  const ui_Transaction* own = transaction();
  // date_time is already normalised to YYYYMMDDhhmmss or absent, so an invalid POS date also comes
  // back null.
  return own != nullptr ? optOrNull(own->date_time) : nullptr;
}

const char* JournalledInput::getLocation() const {
  const ui_Transaction* own = transaction();
  return own != nullptr ? TextOrNull(own->location) : nullptr;
}

const char* JournalledInput::getTerminal() const {
  const ui_Transaction* own = transaction();
  return own != nullptr ? TextOrNull(own->terminal) : nullptr;
}

const char* JournalledInput::getShift() const {
  const ui_Transaction* own = transaction();
  return own != nullptr ? optOrNull(own->shift) : nullptr;
}

const char* JournalledInput::getShiftDate() const {
  const ui_Transaction* own = transaction();
  return own != nullptr ? optOrNull(own->shift_date) : nullptr;
}

void JournalledInput::completeLocation(const char* configured) {
  ui_Transaction* own = transaction();
  // A station the POS gave is never overwritten, and a null configured value changes nothing.
  if (own != nullptr && own->location.empty() && configured != nullptr) own->location = configured;
}

void JournalledInput::completeTerminal(const char* configured) {
  ui_Transaction* own = transaction();
  if (own != nullptr && own->terminal.empty() && configured != nullptr) own->terminal = configured;
}

}  // namespace interface
