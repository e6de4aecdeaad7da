// When two journal rows belong to the same order: the rule by which a
// repeated PayBonus or PayReturn is tied to the earlier, unanswered one
// (and their commits and undos, which carry the order of what they
// settle).
//
// Two rows are of the same order when both carry an order UUID and it is
// the same; when neither carries one, when both name the same cheque: the
// same ChequeID (present), DateTime, LocationID and Terminal (absent equals
// absent). A row with neither a UUID nor a cheque id has no identity and is
// of no order but its own.
#ifndef NORVALEN_STORAGE_ORDER_IDENTITY_H_
#define NORVALEN_STORAGE_ORDER_IDENTITY_H_

#include <string>

namespace storage {

// The columns that name a row's order; empty texts are absent (NULL).
struct OrderIdentity {
  std::string orderUuid;
  std::string chequeId;
  std::string dateTime;
  std::string location;
  std::string terminal;
};

// True when `a` and `b` are of the same order (see above).
bool SameOrder(const OrderIdentity& a, const OrderIdentity& b);

}  // namespace storage

#endif  // NORVALEN_STORAGE_ORDER_IDENTITY_H_
