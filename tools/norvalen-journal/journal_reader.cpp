/*
 * Opens a journal file and reads it in short read transactions, so the daemon's writes can come in
 * between. Every read goes through Patience: statements are prepared under retry and pages of
 * kPageRows rows are stepped under retry. Before each attempt the output vector is cut back, so a
 * retried page adds no duplicates. Rows are taken raw and summarised only after their page's read
 * has ended. Every failure passes through failed(), which records the code and a text for the
 * operator before it is returned. The read methods use connection_, so open must have succeeded
 * first.
 */
#include "journal_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "journal_patience.h"

namespace journal {

namespace {

// The columns of ALL_OPERATIONS in the order of the stored format.
const char* const kStoredColumns[] = {
    "ID",       "DateTime", "OperType",   "OrderUUID", "ChequeID",  "ChequeRownum",
    "ParentID", "Terminal", "LocationID", "Shift",     "ShiftDate", "ErrorCode",
    "Status",   "Request",  "Response",   "Offline",   "BatchID"};
constexpr std::size_t kStoredColumnCount = sizeof(kStoredColumns) / sizeof(kStoredColumns[0]);

// TakeOperation reads these by position, so this order and its column indexes must change
// together.
const char kOperationColumns[] =
    "rowid, ID, OperType, DateTime, ChequeID, ParentID, ErrorCode, Offline, Request, Response,"
    " OrderUUID, LocationID, Terminal";

std::string Text(const storage::Statement& stmt, int column) {
  const char* text = stmt.columnText(column);
  // A NULL column reads as empty text; where NULL matters, the caller checks columnIsNull as well.
  return text == nullptr ? std::string() : std::string(text);
}

// The columns of kOperationColumns, texts included; summarised later, once
// the read has ended.
void TakeOperation(const storage::Statement& stmt, JournalRow* row) {
  row->rowid = stmt.columnInt(0);
  row->id = Text(stmt, 1);
  // A NULL OperType becomes -1.
  row->operType = stmt.columnIsNull(2) ? -1 : static_cast<int>(stmt.columnInt(2));
  row->dateTime = Text(stmt, 3);
  row->chequeId = Text(stmt, 4);
  row->parentId = Text(stmt, 5);
  row->hasErrorCode = !stmt.columnIsNull(6);
  // errorCode is taken even when NULL; only hasErrorCode says whether it means anything.
  row->errorCode = stmt.columnInt(6);
  // Offline counts only when present and nonzero.
  row->offlineColumn = !stmt.columnIsNull(7) && stmt.columnInt(7) != 0;
  row->hasRequest = !stmt.columnIsNull(8);
  row->request = Text(stmt, 8);
  row->hasResponse = !stmt.columnIsNull(9);
  row->response = Text(stmt, 9);
  row->orderUuid = Text(stmt, 10);
  row->location = Text(stmt, 11);
  row->terminal = Text(stmt, 12);
}

// Unless the texts are kept, swapping with an empty string frees their storage after Summarize has
// used them.
void Finish(bool keepTexts, JournalRow* row) {
  Summarize(row->request, row->response, row);
  if (!keepTexts) {
    std::string().swap(row->request);
    std::string().swap(row->response);
  }
}

// Why `path` cannot be a journal before SQLite is asked, in the operator's
// words; empty when it may be one.
std::string PathProblem(const std::string& path) {
  struct stat info {};
  // errno is read straight after stat, before anything else can change it.
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? "файл не существует" : std::strerror(errno);
  }
  // Only a missing path, a failing stat and a directory are caught here; anything else is left to
  // SQLite.
  if (S_ISDIR(info.st_mode)) return "это каталог, а не файл";
  return std::string();
}

// Prepares `sql`; SQLite reads the schema then, which a write of the
// daemon may keep out for a moment like any read.
int Prepare(Patience& patience, storage::Statement* stmt, sqlite3* db, const std::string& sql) {
  return patience.retryWhileBusy([&] { return stmt->prepare(db, sql); });
}

// Steps `stmt` to its end, calling `take` for each row; SQLITE_DONE or the
// failure. The statement is reset afterwards either way, which ends the read.
template <typename Take>
int StepAll(storage::Statement* stmt, Take take) {
  const storage::StatementReset done(stmt);
  int rc;
  while ((rc = stmt->step()) == SQLITE_ROW) take(*stmt);
  return rc;
}

// Reads the rows of `page` (a statement that takes :after and :rows and
// orders by rowid) a page at a time, each page a read transaction of its
// own: `take` appends a row to *rows; `done` looks at each row of a page
// once its read has ended, so the daemon may write meanwhile. SQLITE_DONE,
// or the code that failed.
template <typename Take, typename Done>
int ReadPages(Patience& patience, storage::Statement* page, std::vector<JournalRow>* rows, Take take,
              Done done) {
  // -1 starts below every rowid SQLite assigns itself. Each later page starts after the last rowid
  // taken, so pages neither overlap nor skip, as long as take appends in rowid order.
  long long after = -1;
  for (;;) {
    const std::size_t first = rows->size();
    const int rc = patience.retryWhileBusy([&] {
      // A refused attempt may already have appended part of a page; cutting back to first before
      // each try keeps the page only once.
      rows->resize(first);
      page->bindInt(":after", after);
      page->bindInt(":rows", kPageRows);
      return StepAll(page, [&](const storage::Statement& row) { take(row, rows); });
    });
    if (rc != SQLITE_DONE) return rc;
    for (std::size_t i = first; i < rows->size(); ++i) done(&(*rows)[i]);
    // A short page is the last one. With 200 rows and pages of 100, a third, empty read is needed
    // to find the end.
    if (rows->size() - first < static_cast<std::size_t>(kPageRows)) return SQLITE_DONE;
    after = rows->back().rowid;
  }
}

}  // namespace

// An own text wins. Otherwise the checks run in turn: busy, a rollback left by an interrupted
// write, the connection's message, and sqlite3_errstr when there is no connection.
int JournalReader::failed(int rc, const std::string& own) {
  lastError_ = rc;
  if (!own.empty()) {
    errorText_ = own;
  } else if (IsBusy(rc)) {
    errorText_ = "журнал занят другой программой дольше " +
                 std::to_string(patience_.waitSeconds()) + " с (" +
                 (connection_ ? sqlite3_errmsg(connection_.get()) : sqlite3_errstr(rc)) + ")";
  } else if (connection_ &&
             sqlite3_extended_errcode(connection_.get()) == SQLITE_READONLY_ROLLBACK) {
    // A writer died in the middle of a write (the daemon killed, the power
    // gone): only a writer may roll the rest back, and the tool reads only.
    errorText_ = "запись в журнал прервана сбоем и не откатана (файл " + path_ +
                 "-journal) : её откатит демон при запуске или при следующей записи";
  } else if (connection_) {
    errorText_ = sqlite3_errmsg(connection_.get());
  } else {
    errorText_ = sqlite3_errstr(rc);
  }
  return rc;
}

int JournalReader::open(const std::string& path, Access access) {
  // All state is reset first, so a failed open leaves no connection or error from an earlier one.
  connection_.reset();
  errorText_.clear();
  lastError_ = SQLITE_OK;
  path_ = path;
  const std::string problem = PathProblem(path);
  // SQLITE_CANTOPEN stands for a path problem found before SQLite is called.
  if (!problem.empty()) return failed(SQLITE_CANTOPEN, problem);

  const int flags = access == Access::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // The handle is held even on failure, so failed() can read its message before it is dropped.
  connection_.reset(db);
  if (rc != SQLITE_OK) {
    failed(rc);
    connection_.reset();
    return rc;
  }
  // Each single attempt waits up to kBusyWaitMs inside SQLite before it reports busy to the retry
  // loop.
  sqlite3_busy_timeout(db, kBusyWaitMs);

  // Also the first read of the file: a file that is not SQLite fails here.
  long long tables = 0;
  {
    storage::Statement check;
    rc = Prepare(patience_, &check, db,
                 "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                 " AND name IN ('ALL_OPERATIONS', 'OFFLINE')");
    if (rc == SQLITE_OK) {
      rc = patience_.retryWhileBusy([&] {
        return StepAll(&check, [&](const storage::Statement& row) { tables = row.columnInt(0); });
      });
    }
    // Reported while the connection still exists, so failed() can use its message.
    if (rc != SQLITE_DONE) failed(rc);
  }
  if (rc != SQLITE_DONE) {
    connection_.reset();
    return rc;
  }
  // Both names are counted, so only 2 means both tables exist; a file with one of them or neither
  // is refused.
  if (tables != 2) {
    failed(SQLITE_NOTFOUND, "нет таблиц ALL_OPERATIONS и OFFLINE : это не журнал операций");
    connection_.reset();
    return SQLITE_NOTFOUND;
  }
  return SQLITE_OK;
}

// Pages through OFFLINE by rowid in the way ReadPages does, but keeps only the IDs and tracks the
// last rowid itself, since no JournalRow holds it.
int JournalReader::readOfflineKeys(std::vector<std::string>* keys) {
  storage::Statement page;
  int rc = Prepare(patience_, &page, connection_.get(),
                   "SELECT rowid, ID FROM OFFLINE WHERE rowid > :after ORDER BY rowid"
                   " LIMIT :rows");
  if (rc != SQLITE_OK) return failed(rc);
  long long after = -1;
  for (;;) {
    const std::size_t first = keys->size();
    long long last = after;
    rc = patience_.retryWhileBusy([&] {
      keys->resize(first);
      // last is reset with each retry, so a refused attempt's rowid is not carried forward.
      last = after;
      page.bindInt(":after", after);
      page.bindInt(":rows", kPageRows);
      return StepAll(&page, [&](const storage::Statement& row) {
        last = row.columnInt(0);
        keys->push_back(Text(row, 1));
      });
    });
    if (rc != SQLITE_DONE) return failed(rc);
    const std::size_t taken = keys->size() - first;
    after = last;
    if (taken < static_cast<std::size_t>(kPageRows)) return SQLITE_OK;
  }
}

int JournalReader::readOperations(bool keepTexts, std::vector<JournalRow>* rows) {
  std::vector<std::string> offlineKeys;
  int rc = readOfflineKeys(&offlineKeys);
  if (rc != SQLITE_OK) return rc;
  // A set gives each row's OFFLINE check in constant time on average.
  const std::unordered_set<std::string> offline(offlineKeys.begin(), offlineKeys.end());

  storage::Statement page;
  rc = Prepare(patience_, &page, connection_.get(),
               std::string("SELECT ") + kOperationColumns +
                   " FROM ALL_OPERATIONS WHERE rowid > :after"
                   " ORDER BY rowid LIMIT :rows");
  if (rc != SQLITE_OK) return failed(rc);
  rc = ReadPages(
      patience_, &page, rows,
      [](const storage::Statement& row, std::vector<JournalRow>* into) {
        into->emplace_back();
        TakeOperation(row, &into->back());
      },
      [&](JournalRow* row) {
        Finish(keepTexts, row);
        // An empty ID never matches, even if OFFLINE holds an empty one.
        row->inOfflineTable = !row->id.empty() && offline.count(row->id) != 0;
      });
  // ReadPages ends with SQLITE_DONE, which becomes SQLITE_OK for callers.
  return rc == SQLITE_DONE ? SQLITE_OK : failed(rc);
}

int JournalReader::readOfflineTable(std::vector<JournalRow>* rows) {
  storage::Statement page;
  int rc = Prepare(patience_, &page, connection_.get(),
                   "SELECT rowid, ID, OperType, DateTime, ChequeID, ParentID, Request"
                   " FROM OFFLINE WHERE rowid > :after ORDER BY rowid LIMIT :rows");
  if (rc != SQLITE_OK) return failed(rc);
  rc = ReadPages(
      patience_, &page, rows,
      [](const storage::Statement& stmt, std::vector<JournalRow>* into) {
        JournalRow row;
        row.rowid = stmt.columnInt(0);
        row.id = Text(stmt, 1);
        row.operType = stmt.columnIsNull(2) ? -1 : static_cast<int>(stmt.columnInt(2));
        row.dateTime = Text(stmt, 3);
        row.chequeId = Text(stmt, 4);
        row.parentId = Text(stmt, 5);
        row.hasRequest = !stmt.columnIsNull(6);
        row.request = Text(stmt, 6);
        // Every row read here comes from OFFLINE, so the flag is set at once. Offline and Response
        // are not selected, so they keep their defaults.
        row.inOfflineTable = true;
        into->push_back(std::move(row));
      },
      [](JournalRow* row) { Finish(false, row); });
  return rc == SQLITE_DONE ? SQLITE_OK : failed(rc);
}

int JournalReader::readRow(const std::string& id, JournalRow* row, bool* found,
                           std::vector<StoredColumn>* columns) {
  *found = false;
  storage::Statement summary, stored, offline;
  // The select of every stored column is built from kStoredColumns, so the columns come back in
  // that order.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kStoredColumnCount; ++i) {
    sql += (i == 0 ? "" : ", ") + std::string(kStoredColumns[i]);
  }
  int rc =
      Prepare(patience_, &summary, connection_.get(),
              std::string("SELECT ") + kOperationColumns + " FROM ALL_OPERATIONS WHERE ID = :id");
  if (rc == SQLITE_OK)
    rc = Prepare(patience_, &stored, connection_.get(), sql + " FROM ALL_OPERATIONS WHERE ID = :id");
  if (rc == SQLITE_OK)
    rc = Prepare(patience_, &offline, connection_.get(), "SELECT 1 FROM OFFLINE WHERE ID = :id");
  if (rc != SQLITE_OK) return failed(rc);

  // One read transaction for the three, so that they agree.
  rc = patience_.retryWhileBusy([&] {
    *found = false;
    // found and the offline flag are reset with every retry, because a rolled-back attempt may
    // already have set them.
    row->inOfflineTable = false;
    // BEGIN is deferred: the shared lock is taken at the first step, where a daemon write can
    // still refuse it.
    int code = sqlite3_exec(connection_.get(), "BEGIN", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return code;
    summary.bindText(":id", id);
    code = StepAll(&summary, [&](const storage::Statement& stmt) {
      TakeOperation(stmt, row);
      *found = true;
    });
    // The full columns are read only on request. If more than one row has that ID, row holds the
    // last and columns holds all of them in turn.
    if (code == SQLITE_DONE && columns != nullptr) {
      columns->clear();
      stored.bindText(":id", id);
      code = StepAll(&stored, [&](const storage::Statement& stmt) {
        for (std::size_t i = 0; i < kStoredColumnCount; ++i) {
          const int column = static_cast<int>(i);
          columns->push_back({kStoredColumns[i], !stmt.columnIsNull(column), Text(stmt, column)});
        }
      });
    }
    if (code == SQLITE_DONE) {
      offline.bindText(":id", id);
      code = StepAll(&offline, [&](const storage::Statement&) { row->inOfflineTable = true; });
    }
    // Commits after a full read and rolls back otherwise. The result of this exec is ignored, and
    // the step code decides the retry.
    sqlite3_exec(connection_.get(), code == SQLITE_DONE ? "COMMIT" : "ROLLBACK", nullptr, nullptr,
                 nullptr);
    return code;
  });
  if (rc != SQLITE_DONE) return failed(rc);
  // Summarised outside the transaction, with the texts kept.
  if (*found) Finish(true, row);
  return SQLITE_OK;
}

// Lists the IDs of the rows that name id as their parent, in write order, skipping NULL IDs.
int JournalReader::readChildKeys(const std::string& id, std::vector<std::string>* keys) {
  storage::Statement stmt;
  int rc = Prepare(patience_, &stmt, connection_.get(),
                   "SELECT ID FROM ALL_OPERATIONS WHERE ParentID = :id ORDER BY rowid");
  if (rc != SQLITE_OK) return failed(rc);
  const std::size_t first = keys->size();
  rc = patience_.retryWhileBusy([&] {
    // Only keys appended by an earlier attempt are dropped; any that were in keys before the call
    // stay.
    keys->resize(first);
    stmt.bindText(":id", id);
    return StepAll(&stmt, [&](const storage::Statement& row) {
      if (!row.columnIsNull(0)) keys->push_back(Text(row, 0));
    });
  });
  return rc == SQLITE_DONE ? SQLITE_OK : failed(rc);
}

}  // namespace journal
