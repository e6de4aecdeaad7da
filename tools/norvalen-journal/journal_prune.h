// Pruning: the settled operations that are old enough leave the journal
// together with the commits and undos that settled them, so that the
// journal does not grow without end (a full disk refuses every payment).
//
// A group is a settled payment or return, the commits and undos that
// settled it, and the earlier rows of its order that it settled as their
// repeat (journal_state.h: settled_by_repeat). What is never removed: a
// row that may still hold points (a payment or return that nothing
// settled: current, replaced, never settled), the daemon's current payment
// and its group, any group with a row that has a request and no reply
// (unfinished: its outcome must be checked with the centre), and any group
// with a row marked offline or copied into OFFLINE. A group goes only
// whole, and only when every time it has (each cheque's, each
// settlement's) is before the bound; a group without any valid time stays.
//
// The daemon writes while pruning runs: the removal goes in transactions of
// about kPruneBatchRows rows with a pause between them, so that a payment
// waits for the journal at most a moment. Each transaction checks its
// groups again and leaves one that changed since it was read (a new
// settlement, a row marked offline).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_PRUNE_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_PRUNE_H_

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "journal_patience.h"
#include "journal_state.h"
#include "journal_view.h"

namespace journal {

constexpr std::size_t kPruneBatchRows = 100;
constexpr int kPrunePauseMs = 20;

// A settled operation, the rows that settled it, and the earlier rows of
// its order that it settled as their repeat.
struct PruneGroup {
  const Operation* operation = nullptr;
  std::vector<const Operation*> settlements;
  std::vector<const Operation*> repeated;  // oldest first
  std::size_t rows() const { return 1 + settlements.size() + repeated.size(); }
};

// The groups that may go, whose times are all before `beforeStamp`, in the
// order the daemon wrote their operations.
std::vector<PruneGroup> PrunableGroups(const JournalView& view, const OperationStates& states,
                                       const std::string& beforeStamp);

// Removes `groups` and calls `removed` for each group once its transaction
// is committed; a batch that the daemon's writes keep out is tried again
// (journal_patience.h). 0, or SQLite's code with the reason in *error: the
// groups of the failed transaction stay, those reported before are gone.
int RemoveGroups(sqlite3* db, Patience& patience, const std::vector<PruneGroup>& groups,
                 const std::function<void(const PruneGroup&)>& removed, std::string* error);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_PRUNE_H_
