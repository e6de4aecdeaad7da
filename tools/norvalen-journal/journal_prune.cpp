/*
 * Chooses which operation groups prune may remove and deletes them in short transactions.
 * PrunableGroups works on the in-memory JournalView and its OperationStates. It first indexes
 * operations by row and by the operation that settled them as a repeat. It then keeps a group only
 * when every member is removable and the latest stamp lies before the bound. RemoveGroups checks
 * each group again inside its transaction with two counts per head row, deletes it by ID and
 * ParentID, and reports it only after its batch commits.
 */
#include "journal_prune.h"

#include <chrono>
#include <thread>
#include <unordered_map>

#include "journal_patience.h"
#include "storage/sqlite_handles.h"

namespace journal {

namespace {

// A row that prune may take: finished, not offline, with a key.
bool Removable(const JournalRow& row) {
  // Every condition must hold. A row with an empty ID is excluded because the deletes go by ID.
  return !row.id.empty() && row.hasResponse && !row.unfinished() && !row.offline();
}

// The statements of one removal transaction.
const char kCountSettlements[] = "SELECT count(*) FROM ALL_OPERATIONS WHERE ParentID = :id";
// Counts the rows of the group that must stay: no reply, a nonzero Offline column, or a copy in
// OFFLINE. Any such row keeps the whole group.
const char kCountKept[] =
    "SELECT count(*) FROM ALL_OPERATIONS WHERE (ID = :id OR ParentID = :id)"
    " AND (Response IS NULL OR coalesce(Offline, 0) <> 0 OR ID IN (SELECT ID FROM OFFLINE))";
// Removes the head row and every row whose ParentID names it, in one statement.
const char kDeleteGroup[] = "DELETE FROM ALL_OPERATIONS WHERE ID = :id OR ParentID = :id";

class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  // Leaving scope while open, as every failing return inside a batch does, rolls back that batch's
  // deletes.
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  int begin() {
    // IMMEDIATE takes the write lock at once, so a busy daemon is met at BEGIN and not partway
    // through the deletes.
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    open_ = rc == SQLITE_OK;
    return rc;
  }
  int commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // A failed COMMIT may leave the transaction open; the destructor then
    // rolls it back.
    open_ = !sqlite3_get_autocommit(db_);
    return rc;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Runs a count statement for `id`; -1 on failure.
long long CountFor(storage::Statement* stmt, const std::string& id, int* rc) {
  const storage::StatementReset done(stmt);
  stmt->bindText(":id", id);
  *rc = stmt->step();
  // count(*) with no grouping yields exactly one row, so anything but SQLITE_ROW is a failure. rc
  // is then set to SQLITE_OK for the caller's check.
  if (*rc != SQLITE_ROW) return -1;
  *rc = SQLITE_OK;
  return stmt->columnInt(0);
}

// A row a group is removed by, with the rows that settle it, and how many
// of them there were when the group was read.
struct Head {
  // Points into the group's operations, which must outlive the Head.
  const std::string* id;
  std::size_t settlements;
};

// The operation, then each row it settled as their repeat (which have no
// settlements of their own).
std::vector<Head> HeadsOf(const PruneGroup& group) {
  // The operation carries its settlement count from the read. Repeated rows carry 0, so a
  // settlement added to one of them since then fails the check.
  std::vector<Head> heads = {{&group.operation->row->id, group.settlements.size()}};
  for (const Operation* earlier : group.repeated) heads.push_back({&earlier->row->id, 0});
  return heads;
}

}  // namespace

std::vector<PruneGroup> PrunableGroups(const JournalView& view, const OperationStates& states,
                                       const std::string& beforeStamp) {
  // First pass: maps each row to its operation and lists each operation settled by repeat under
  // the operation that repeated it, in view order.
  std::unordered_map<const JournalRow*, const Operation*> byRow;
  std::unordered_map<const Operation*, std::vector<const Operation*>> repeatedBy;
  for (const Operation& op : view.operations()) {
    byRow.emplace(op.row, &op);
    const OperationState& state = states.of(op);
    if (state.state == RowState::kSettledByRepeat) repeatedBy[state.by].push_back(&op);
  }

  std::vector<PruneGroup> groups;
  for (const Operation& op : view.operations()) {
    // Only settleable operations head a group, and a pending one is passed over together with its
    // group.
    if (!op.row->settleable() || op.pending()) continue;
    // A current operation may still hold points, so it never goes.
    if (states.of(op).state == RowState::kCurrent) continue;
    PruneGroup group;
    group.operation = &op;
    // at() requires every child row to be an operation of the view.
    for (const JournalRow* child : op.children) group.settlements.push_back(byRow.at(child));
    auto repeated = repeatedBy.find(&op);
    if (repeated != repeatedBy.end()) group.repeated = repeated->second;

    std::string latest;
    bool keep = true;
    auto take = [&](const Operation* member) {
      if (!Removable(*member->row)) keep = false;
      // Stamps are compared as strings, so they must sort as times do; an empty stamp never raises
      // latest.
      if (member->stamp > latest) latest = member->stamp;
    };
    take(&op);
    for (const Operation* settlement : group.settlements) take(settlement);
    for (const Operation* earlier : group.repeated) take(earlier);
    // The group stays when any member is not Removable or every stamp is empty. The bound is
    // exclusive, so a stamp equal to beforeStamp keeps the group.
    if (keep && !latest.empty() && latest < beforeStamp) groups.push_back(std::move(group));
  }
  return groups;
}

int RemoveGroups(sqlite3* db, Patience& patience, const std::vector<PruneGroup>& groups,
                 const std::function<void(const PruneGroup&)>& removed, std::string* error) {
  storage::Statement settlements, kept, remove;
  // Preparing reads the schema, and a daemon write can lock that out too, so preparing is retried
  // as well.
  int rc = patience.retryWhileBusy([&] {
    int code = settlements.prepare(db, kCountSettlements);
    if (code == SQLITE_OK) code = kept.prepare(db, kCountKept);
    if (code == SQLITE_OK) code = remove.prepare(db, kDeleteGroup);
    return code;
  });
  if (rc != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return rc;
  }

  std::size_t next = 0;
  while (next < groups.size()) {
    // The pause between batches lets the daemon's writes in.
    if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPrunePauseMs));
    std::size_t end = next;
    std::vector<const PruneGroup*> done;
    // One batch; when the daemon's write keeps it out, all of it again.
    rc = patience.retryWhileBusy([&] {
      auto fail = [&](int code) {
        *error = sqlite3_errmsg(db);
        return code;
      };
      // A retried batch starts afresh, because the rolled-back attempt removed nothing.
      done.clear();
      end = next;
      Transaction transaction(db);
      int code = transaction.begin();
      if (code != SQLITE_OK) return fail(code);
      std::size_t rows = 0;
      // A batch closes only after it reaches kPruneBatchRows rows, so its last group may carry it
      // past the limit. Changed groups add no rows and cost only their checks.
      for (; end < groups.size() && rows < kPruneBatchRows; ++end) {
        const PruneGroup& group = groups[end];
        const std::vector<Head> heads = HeadsOf(group);
        // What was read may have changed: a new settlement, an offline mark.
        bool unchanged = true;
        for (const Head& head : heads) {
          const long long now = CountFor(&settlements, *head.id, &code);
          if (code != SQLITE_OK) return fail(code);
          const long long keep = CountFor(&kept, *head.id, &code);
          if (code != SQLITE_OK) return fail(code);
          if (now != static_cast<long long>(head.settlements) || keep != 0) unchanged = false;
        }
        // A changed group is passed over for this run: end moves past it and it is never reported.
        if (!unchanged) continue;
        for (const Head& head : heads) {
          {
            const storage::StatementReset reset(&remove);
            remove.bindText(":id", *head.id);
            code = remove.step();
          }
          // A DELETE ends with SQLITE_DONE whether it removed rows or none.
          if (code != SQLITE_DONE) return fail(code);
        }
        rows += group.rows();
        done.push_back(&group);
      }
      code = transaction.commit();
      return code == SQLITE_OK ? code : fail(code);
    });
    if (rc != SQLITE_OK) return rc;
    // The callbacks run only after the commit and outside the retry, so a retried batch never
    // reports a group twice.
    for (const PruneGroup* group : done) removed(*group);
    next = end;
  }
  return SQLITE_OK;
}

}  // namespace journal
