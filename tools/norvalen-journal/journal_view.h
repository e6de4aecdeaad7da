// JournalView: the rows of the journal tied together. A commit or undo
// settles the payment or return whose ID is its ParentID; the view gives
// each operation its time, its card (a commit or undo has the card of the
// operation it settles) and the rows that settled it.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_VIEW_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_VIEW_H_

#include <string>
#include <vector>

#include "journal_row.h"

namespace journal {

struct Operation {
  const JournalRow* row = nullptr;
  std::string stamp;  // RowStamp; empty when the row has no valid time
  std::string card;
  const JournalRow* parent = nullptr;       // a commit or undo: what it settles
  std::vector<const JournalRow*> children;  // the rows that settle it, oldest first

  // A payment or return that no commit or undo settled.
  bool pending() const { return row->settleable() && children.empty(); }
  // The latest row that settled it; null when none did.
  const JournalRow* settledBy() const { return children.empty() ? nullptr : children.back(); }
};

// Which operations a listing shows; empty members do not narrow it.
struct Selection {
  std::string since;  // stamp: the operation's time is at or after it
  std::string until;  // stamp: at or before it
  std::string card;
  std::string cheque;
};

class JournalView {
 public:
  // Takes the rows in the order the daemon wrote them.
  explicit JournalView(std::vector<JournalRow> rows);
  JournalView(const JournalView&) = delete;
  JournalView& operator=(const JournalView&) = delete;

  const std::vector<Operation>& operations() const { return operations_; }

 private:
  std::vector<JournalRow> rows_;
  std::vector<Operation> operations_;
};

// True when `op` is within `selection`. An operation without a valid time
// is outside any time bound.
bool Selected(const Operation& op, const Selection& selection);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_VIEW_H_
