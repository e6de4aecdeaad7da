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
  return !row.id.empty() && row.hasResponse && !row.unfinished() && !row.offline();
}

// The statements of one removal transaction.
const char kCountSettlements[] = "SELECT count(*) FROM ALL_OPERATIONS WHERE ParentID = :id";
const char kCountKept[] =
    "SELECT count(*) FROM ALL_OPERATIONS WHERE (ID = :id OR ParentID = :id)"
    " AND (Response IS NULL OR coalesce(Offline, 0) <> 0 OR ID IN (SELECT ID FROM OFFLINE))";
const char kDeleteGroup[] = "DELETE FROM ALL_OPERATIONS WHERE ID = :id OR ParentID = :id";

class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  int begin() {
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
  if (*rc != SQLITE_ROW) return -1;
  *rc = SQLITE_OK;
  return stmt->columnInt(0);
}

}  // namespace

std::vector<PruneGroup> PrunableGroups(const JournalView& view, const std::string& beforeStamp) {
  std::unordered_map<const JournalRow*, const Operation*> byRow;
  for (const Operation& op : view.operations()) byRow.emplace(op.row, &op);

  std::vector<PruneGroup> groups;
  for (const Operation& op : view.operations()) {
    if (!op.row->settleable() || op.pending() || !Removable(*op.row)) continue;
    PruneGroup group;
    group.operation = &op;
    std::string latest = op.stamp;
    bool keep = true;
    for (const JournalRow* child : op.children) {
      const Operation* settlement = byRow.at(child);
      if (!Removable(*child)) keep = false;
      if (settlement->stamp > latest) latest = settlement->stamp;
      group.settlements.push_back(settlement);
    }
    if (keep && !latest.empty() && latest < beforeStamp) groups.push_back(std::move(group));
  }
  return groups;
}

int RemoveGroups(sqlite3* db, const std::vector<PruneGroup>& groups,
                 const std::function<void(const PruneGroup&)>& removed, std::string* error) {
  storage::Statement settlements, kept, remove;
  int rc = RetryWhileBusy([&] {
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
    if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPrunePauseMs));
    std::size_t end = next;
    std::vector<const PruneGroup*> done;
    // One batch; when the daemon's write keeps it out, all of it again.
    rc = RetryWhileBusy([&] {
      auto fail = [&](int code) {
        *error = sqlite3_errmsg(db);
        return code;
      };
      done.clear();
      end = next;
      Transaction transaction(db);
      int code = transaction.begin();
      if (code != SQLITE_OK) return fail(code);
      std::size_t rows = 0;
      for (; end < groups.size() && rows < kPruneBatchRows; ++end) {
        const PruneGroup& group = groups[end];
        const std::string& id = group.operation->row->id;
        // What was read may have changed: a new settlement, an offline mark.
        const long long now = CountFor(&settlements, id, &code);
        if (code != SQLITE_OK) return fail(code);
        if (now != static_cast<long long>(group.settlements.size())) continue;
        const long long keep = CountFor(&kept, id, &code);
        if (code != SQLITE_OK) return fail(code);
        if (keep != 0) continue;
        {
          const storage::StatementReset reset(&remove);
          remove.bindText(":id", id);
          code = remove.step();
        }
        if (code != SQLITE_DONE) return fail(code);
        rows += group.rows();
        done.push_back(&group);
      }
      code = transaction.commit();
      return code == SQLITE_OK ? code : fail(code);
    });
    if (rc != SQLITE_OK) return rc;
    for (const PruneGroup* group : done) removed(*group);
    next = end;
  }
  return SQLITE_OK;
}

}  // namespace journal
