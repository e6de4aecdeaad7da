// storage::TavrelDb: the local operation journal, one SQLite file that holds
// a row per bonus write-off, return, commit and undo (table ALL_OPERATIONS)
// and a copy of each operation marked offline (table OFFLINE).
//
// Result codes follow SQLite's numbering, also for the class's own
// conditions:
//   0  (SQLITE_OK)       open or create succeeded
//   5  (SQLITE_BUSY)     a connection is already open, or initDb was asked to
//                        create a file that already exists
//   8  (SQLITE_READONLY) the journal opens only for reading (its file or its
//                        file system refuses writes): taken as a failed open
//   11 (SQLITE_CORRUPT)  open: the file is shorter than its header says
//   12 (SQLITE_NOTFOUND) no path, a file that cannot be read, reopen without
//                        a path; a null record or one of a type that is not
//                        journalled
//   16 (SQLITE_EMPTY)    nothing attempted yet
//   26 (SQLITE_NOTADB)   open: the file is no SQLite database, or lacks a
//                        table or column of the journal (journal_check.h);
//                        a journal write without an open connection
//   101 (SQLITE_DONE)    a journal write completed
//   other                passed on from SQLite
//
// The connection waits up to kBusyTimeoutMs for a lock that another process
// holds (a support engineer's sqlite3 shell, a backup copy) before a
// statement gives up with 5, so a short outside lock costs no journal row.
// The wait happens under the process-wide operation lock, so it delays the
// POS reply by at most that long. Journal mode and file format are SQLite's
// defaults.
//
// Journal writes either complete (101) or leave the file as it was, and
// report why in writeErrMsg(). A journal file that was removed or replaced
// under the open connection cannot be written (SQLite's "attempt to write a
// readonly database"); the write that finds this fails, and the next one
// opens whatever is under the journal's name then, or creates a new journal
// there as a start would.
//
// Not thread-safe: callers serialise all use (the daemon's operation lock).
#ifndef NORVALEN_STORAGE_TAVREL_DB_H_
#define NORVALEN_STORAGE_TAVREL_DB_H_

#include <array>
#include <functional>
#include <string>

#include <json/json.h>

#include "storage/order_identity.h"
#include "storage/sqlite_handles.h"
#include "storage/transact_db.h"

namespace storage {

constexpr int kBusyTimeoutMs = 5000;

// Result-row callback of the schema statements: prints "name = value" lines
// ("NULL" for a null value) to standard output; returns 0.
int callback(void* context, int columnCount, char** values, char** names);

class TavrelDb {
 public:
  TavrelDb();
  explicit TavrelDb(const char* path);
  virtual ~TavrelDb();

  TavrelDb(const TavrelDb&) = delete;
  TavrelDb& operator=(const TavrelDb&) = delete;

  // Null is taken as empty; getDBPath gives null for an empty path.
  void setDBPath(const char* path);
  const char* getDBPath() const;

  // True when `path` names something that can be opened for reading.
  static bool dbExists(const char* path);

  // Creates a new journal with the full schema and keeps it open. Refuses an
  // existing file (5). On failure nothing is left open, and a file that this
  // call created is removed so that the next start creates it afresh; a file
  // that was there before is never removed.
  int initDb();
  // Opens an existing journal read-write and makes sure that the file is
  // one (journal_check.h): a file that is not is refused, nothing is left
  // open, and the file is never changed, moved or removed; errText() says
  // why. An empty file (0 bytes) gets the full schema, as initDb gives a
  // new file; when that fails the file stays.
  int open();
  // As open(), with a lock wait of `busyWaitMs` instead of kBusyTimeoutMs,
  // for the open's own reads and every statement after it: 0 gives up at
  // once with SQLITE_BUSY when another connection holds the lock.
  int openWaiting(int busyWaitMs);
  // Closes, takes `path`, then opens it if it exists or creates it.
  // Kept as part of the documented interface; the daemon itself does not call it.
  int reopen(const char* path);
  // Closes the connection if open; always 0. err() keeps its value.
  int close();

  // Code of the last open, create or close step; journal writes leave it.
  int err() const;
  // SQLite's English text for err(); never null.
  const char* errMsg() const;
  // errMsg(), followed in parentheses by the system's text (in the language
  // of LC_MESSAGES) for the error behind the last failed open or create
  // (EACCES, EROFS, ENOENT, ...) when the system gave one:
  // "unable to open database file (Permission denied)". That error is found
  // by opening the file directly as SQLite would: SQLite's own record of it
  // names the last of its attempts, not the one that mattered. After open
  // refused the file, the reason instead: "в базе нет таблицы ALL_OPERATIONS".
  std::string errText() const;

  // Writes the row of `record` with the compact JSON text of `request` (the
  // request block the POS sent), and its OFFLINE copy when marked offline.
  //
  // Each operation has a row of its own, and knows it: a record without a
  // JournalID (the first attempt) gets a free key, its ID when no row has
  // it, else the ID followed by "#2", or the next free "#<n>" after the
  // latest one in use (found through the indexes, so the cost does not grow
  // with the journal; "<n>" counts only when it is all digits: a cheque
  // number may itself hold "#"). A key is free when neither ALL_OPERATIONS
  // nor OFFLINE holds it; a widening that prune freed may be given again. A row under another operation's
  // key is never touched, and nothing is matched by content. An insert that
  // writes no row fails. The key used is left in record->JournalID(); on
  // failure it is null. A record that already has a JournalID (a later
  // attempt of the same operation) writes its row under that key if it is
  // not there, and otherwise leaves it as it is. The row and its copy are
  // written together or not at all.
  int InsRequest(TransactDB* record, const Json::Value& request);

  // Completes the row of `record` (the one named by record->JournalID())
  // with the compact JSON text of `reply`, the outcome code and the offline
  // mark; when marked offline, first copies the row into OFFLINE unless it
  // is there. 12 when the record has no JournalID (its insert never wrote a
  // row) or when that row is no longer there. Never creates a row.
  int UpdRespond(TransactDB* record, const Json::Value& reply, int outcome);

  // How long the next writes wait for a lock that another process holds,
  // in milliseconds (kBusyTimeoutMs unless changed); an open or a reopen
  // sets it back to kBusyTimeoutMs.
  void setBusyWait(int ms);

  // Why the last InsRequest or UpdRespond failed: SQLite's own text, or the
  // journal's for its own conditions; empty after a write that completed.
  const char* writeErrMsg() const;

  // The rows that hold a request but no reply and that nothing later
  // settled: operations that went to the centre (or may have), whose outcome
  // was never recorded, and for whose order (storage/order_identity.h) no
  // later commit or undo was journalled (the POS repeated the operation and
  // settled the repeat). 0 or SQLite's code; *count is 0 on failure.
  int CountUnanswered(long long* count);

  // The write-offs and returns that no commit or undo names as its
  // ParentID, whatever their outcome (the rows `norvalen-journal pending`
  // lists). 0 or SQLite's code; *count is 0 on failure.
  int CountPending(long long* count);

  // Whether the journal takes a write now, as the next operation's row
  // would meet it: takes the write lock (waiting for it as a write does),
  // rewrites the journal's first page with its own content, which makes
  // SQLite create and fill the rollback file beside the journal, and rolls
  // back. The journal is left as it was. 0, or the failure's code with
  // writeErrMsg() saying why (a lock held elsewhere, a directory that takes
  // no new file, a full file system).
  int ProbeWrite();

  // The key of the latest PayBonus or PayReturn row; "" when there is none.
  // 0 or SQLite's code.
  int LastPaymentKey(std::string* key);
  // Whether a commit or undo row names `key` as its ParentID. 0 or SQLite's
  // code.
  int HasSettlement(const std::string& key, bool* settled);

 private:
  // Opens `path_` with `flags`, sets the busy time-out, records the code
  // and, on failure, the system's reason. A journal that SQLite could open
  // only for reading is not kept: 8.
  int connect(int flags, int busyWaitMs = kBusyTimeoutMs);
  // Runs the schema statements; on failure closes and removes the new file.
  int createSchema(bool fileExistedBefore);
  // Makes sure the file just opened is a journal, gives an empty one the
  // schema, and closes the connection when the file is refused.
  int checkFile();
  // Forgets why the last open or create failed, as each new one begins.
  void forgetFailure();
  // Chooses a free row key for an operation keyed `base` (see InsRequest).
  int chooseRowKey(const std::string& base, int operType, std::string* key);
  // The highest "<n>" among the keys "<base>#<n>" of the latest rows of
  // type `operType`; 0 when there is none.
  int recentSuffix(const std::string& base, int operType, long long* highest);
  // The rowid of the latest commit or undo of the order `order`; 0 when
  // there is none (or the order has no identity).
  int latestSettlement(const OrderIdentity& order, long long* rowid);

  // The start of every journal write: reopens a journal whose file went
  // away, then 26 unless a connection is open.
  int startWrite();
  // Runs `work` between BEGIN IMMEDIATE and COMMIT; rolls back what it did
  // when anything fails. Returns 0 or the failure's code.
  int inTransaction(const std::function<int()>& work);
  // Steps `stmt`: 0 for a row or the end, else writeFailed of the code.
  int stepped(Statement* stmt);
  // Records why a write failed (`ownText`, or SQLite's text of the call that
  // just failed) and returns `rc`.
  int writeFailed(int rc, const char* ownText = nullptr);

  // The journal writes of every operation run the same few statements, so
  // each is prepared once per connection and kept; every use resets it.
  enum Sql {
    kBeginSql,
    kCommitSql,
    kInsertOperationSql,
    kInsertOfflineSql,
    kProbeRowSql,
    kRecentSuffixSql,
    kUpdateResponseSql,
    kCopyToOfflineSql,
    kSqlCount
  };
  // The kept statement `which`, prepared on first use; null, with SQLite's
  // code in *rc, when it cannot be.
  Statement* statement(Sql which, int* rc);
  // Releases the kept statements, then the connection.
  void disconnect();

  Connection connection_;
  std::array<Statement, kSqlCount> statements_;
  std::string path_;
  int lastResult_;
  int systemErrno_ = 0;  // the system's error behind the last failed open; 0 for none
  std::string refusal_;  // why open refused the file, in the operator's words
  SqliteText lastMessage_;
  std::string writeError_;
  bool moved_ = false;  // the open file is no longer under path_
};

}  // namespace storage

#endif  // NORVALEN_STORAGE_TAVREL_DB_H_
