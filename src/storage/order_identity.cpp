/*
 * Decides whether two journal rows belong to one order, preferring the order UUID, otherwise
 * comparing the whole cheque key.
 */
#include "storage/order_identity.h"

namespace storage {

bool SameOrder(const OrderIdentity& a, const OrderIdentity& b) {
  if (!a.orderUuid.empty() || !b.orderUuid.empty()) return a.orderUuid == b.orderUuid;
  if (a.chequeId.empty() || b.chequeId.empty()) return false;
  return a.chequeId == b.chequeId && a.dateTime == b.dateTime && a.location == b.location &&
         a.terminal == b.terminal;
}

}  // namespace storage
