/*
 * Builds the order parts with their defaults and gives each part a finalize. Each finalize empties
 * the part's texts and drops its optional and owned members. ui_OrderItem also runs the shared
 * line's finalizeShared first.
 */
#include "interface/order_parts.h"

namespace interface {

ui_OrderItem::ui_OrderItem() { ws_default(nullptr); }

void ui_OrderItem::finalize() {
  finalizeShared();
  pay.clear();
  points.clear();
  base_price.clear();
  payinfo.reset();
}

ui_Transaction::ui_Transaction() { ws_default(nullptr); }

void ui_Transaction::finalize() {
  trnum.clear();
  date_time.reset();
  shift.reset();
  shift_date.reset();
  oper_id.reset();
  oper_fio.reset();
  location.clear();
  terminal.clear();
  num_check.clear();
  zakaz.reset();
}

ui_Order::ui_Order() { ws_default(nullptr); }

void ui_Order::finalize() {
  trnum.clear();
  check_id.clear();
  zakaz.reset();
  // Resetting the pointers frees the owned line list and transaction, so order() users see them as
  // absent afterwards.
  items.reset();
  transaction.reset();
}

ui_LOYMember::ui_LOYMember() { ws_default(nullptr); }

void ui_LOYMember::finalize() {
  cardnum.clear();
  gscount.reset();
  card.clear();
  qr_code.clear();
  qr_type.clear();
  order.reset();
}

}  // namespace interface
