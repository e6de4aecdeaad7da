// What a row still means at the centre: the state of a write-off or return
// that its own commit or undo may not have settled, and of a commit or undo
// left without a reply. docs/norvalen-journal.md defines each state for
// support staff; in short, for a write-off or return, the first that holds:
//
//   current            its key is the "Row" of the daemon's pending file:
//                      the POS's next Commit or Undo settles it
//   settled            a commit or undo has its key as ParentID
//   settled_by_repeat  a later row (by rowid) of the same type and the same
//                      order (storage::SameOrder) has a commit or undo: the
//                      POS repeated it and settled the repeat, which settled
//                      the order at the centre; `by` is the first such row
//   replaced           a later write-off or return exists; `by` is the next
//   never_settled      none of these: the journal's last write-off or
//                      return, which the daemon no longer holds
//
// and for a commit or undo without a reply:
//
//   settled_later      a later answered commit or undo of the same order,
//                      or of the same ParentID; `by` is the first such row
//   never_settled      none
//
// Any other row (an answered commit or undo, an unknown type) has none.
// `settlement` is the commit or undo that settled the order (the latest of
// the row itself, of `by`, or `by` itself for settled_later).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_STATE_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_STATE_H_

#include <string>
#include <vector>

#include "journal_view.h"

namespace journal {

enum class RowState {
  kNone,
  kCurrent,
  kSettled,
  kSettledByRepeat,
  kSettledLater,
  kReplaced,
  kNeverSettled,
};

struct OperationState {
  RowState state = RowState::kNone;
  const Operation* by = nullptr;
  const JournalRow* settlement = nullptr;

  // For a write-off or return: it may still hold points at the centre,
  // nothing the journal knows of settled it, and the daemon does not hold
  // it either.
  bool mayHoldPoints() const {
    return state == RowState::kReplaced || state == RowState::kNeverSettled;
  }
};

// The states of every operation of a view, given the key of the daemon's
// current payment ("" when none is known). One pass from the newest row.
class OperationStates {
 public:
  OperationStates(const JournalView& view, const std::string& currentKey);

  // The state of `op`, an operation of that view.
  const OperationState& of(const Operation& op) const;

 private:
  const Operation* first_;
  std::vector<OperationState> states_;
};

// The stable word of json and csv ("settled_by_repeat"); null for kNone.
const char* StateWord(RowState state);
// The operator's word of the table for a stable word ("settled_by_repeat":
// "повтор закрыт"); "" for any other text.
const char* StateTextOf(const std::string& word);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_STATE_H_
