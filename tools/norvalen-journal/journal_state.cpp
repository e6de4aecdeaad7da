#include "journal_state.h"

#include <unordered_map>

namespace journal {

namespace {

// What the pass has met so far of one order: the rows after the one at
// hand, nearest first.
struct OrderSeen {
  storage::OrderIdentity identity;
  // The nearest write-off [0] and return [1] that a commit or undo settled.
  const Operation* settledRow[2] = {nullptr, nullptr};
  // The nearest commit or undo that has a reply.
  const Operation* answeredSettlement = nullptr;
};

// The orders of the rows, found by storage::SameOrder. A bucket holds the
// rows that may be of one order (the rule wants equal UUIDs, or without
// them equal cheque ids); SameOrder decides within it, so that the rule
// stays in one place.
class Orders {
 public:
  // The order of a row with `identity`, new when none matches; null for a
  // row that is of no order but its own.
  OrderSeen* find(const storage::OrderIdentity& identity) {
    if (!storage::SameOrder(identity, identity)) return nullptr;
    const std::string bucket =
        identity.orderUuid.empty() ? "c" + identity.chequeId : "u" + identity.orderUuid;
    std::vector<OrderSeen>& orders = buckets_[bucket];
    for (OrderSeen& order : orders) {
      if (storage::SameOrder(order.identity, identity)) return &order;
    }
    orders.emplace_back();
    orders.back().identity = identity;
    return &orders.back();
  }

 private:
  std::unordered_map<std::string, std::vector<OrderSeen>> buckets_;
};

struct StateNames {
  RowState state;
  const char* word;  // json and csv
  const char* text;  // the table, at most 13 characters (the column adds "!")
};
const StateNames kStateNames[] = {
    {RowState::kCurrent, "current", "текущая"},
    {RowState::kSettled, "settled", "закрыта"},
    {RowState::kSettledByRepeat, "settled_by_repeat", "повтор закрыт"},
    {RowState::kSettledLater, "settled_later", "закрыта позже"},
    {RowState::kReplaced, "replaced", "заменена"},
    {RowState::kNeverSettled, "never_settled", "не закрыта"},
};

int Slot(const JournalRow& row) { return row.operType == storage::OPER_PAYMENT ? 0 : 1; }

}  // namespace

OperationStates::OperationStates(const JournalView& view, const std::string& currentKey)
    : first_(view.operations().data()), states_(view.operations().size()) {
  const std::vector<Operation>& ops = view.operations();
  Orders orders;
  std::unordered_map<std::string, const Operation*> answeredByParent;
  const Operation* nextSettleable = nullptr;
  for (std::size_t i = ops.size(); i-- > 0;) {
    const Operation& op = ops[i];
    const JournalRow& row = *op.row;
    OperationState& state = states_[i];
    // Only used before the next find, which may move the orders.
    OrderSeen* order = orders.find(row.order());

    if (row.settleable()) {
      const Operation* repeat = order != nullptr ? order->settledRow[Slot(row)] : nullptr;
      if (!currentKey.empty() && row.id == currentKey) {
        state.state = RowState::kCurrent;
      } else if (!op.children.empty()) {
        state = {RowState::kSettled, nullptr, op.settledBy()};
      } else if (repeat != nullptr) {
        state = {RowState::kSettledByRepeat, repeat, repeat->settledBy()};
      } else if (nextSettleable != nullptr) {
        state = {RowState::kReplaced, nextSettleable, nullptr};
      } else {
        state.state = RowState::kNeverSettled;
      }
      nextSettleable = &op;
      if (order != nullptr && !op.children.empty()) order->settledRow[Slot(row)] = &op;
    } else if (row.settles()) {
      if (row.unfinished()) {
        const Operation* later = order != nullptr ? order->answeredSettlement : nullptr;
        auto sameParent =
            row.parentId.empty() ? answeredByParent.end() : answeredByParent.find(row.parentId);
        if (sameParent != answeredByParent.end() &&
            (later == nullptr || sameParent->second < later)) {
          later = sameParent->second;
        }
        state = later != nullptr ? OperationState{RowState::kSettledLater, later, later->row}
                                 : OperationState{RowState::kNeverSettled, nullptr, nullptr};
      }
      if (row.hasResponse) {
        if (order != nullptr) order->answeredSettlement = &op;
        if (!row.parentId.empty()) answeredByParent[row.parentId] = &op;
      }
    }
  }
}

const OperationState& OperationStates::of(const Operation& op) const {
  return states_[static_cast<std::size_t>(&op - first_)];
}

const char* StateWord(RowState state) {
  for (const StateNames& names : kStateNames) {
    if (names.state == state) return names.word;
  }
  return nullptr;
}

const char* StateTextOf(const std::string& word) {
  for (const StateNames& names : kStateNames) {
    if (word == names.word) return names.text;
  }
  return "";
}

}  // namespace journal
