// TavrelDb's journal writes: the row of an operation before its processing
// call (InsRequest) and its reply and outcome after it (UpdRespond). Each
// call is one write transaction, so a failure leaves nothing half-written.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "storage/journal_statements.h"
#include "storage/order_identity.h"
#include "storage/tavrel_db.h"
#include "storage/unfinished_row.h"
#include "util/json_value.h"

namespace storage {

const char kInsertOperationText[] =
    "INSERT INTO ALL_OPERATIONS"
    " (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal, LocationID,"
    " Shift, ShiftDate, Request, Offline) "
    " VALUES "
    " (:id, :dt, :otype, :orderuuid, :checkid, :checkrownum, :prntid, :term, :loc, :shift,"
    " :shiftdate, :request, :offline)";

const char kUpdateResponseText[] =
    "UPDATE ALL_OPERATIONS"
    " SET Response=:resp"
    "   , Offline=:offline"
    "   , ErrorCode=:err"
    " WHERE ID=:id";

namespace {

const char kInsertOffline[] =
    "INSERT INTO OFFLINE"
    " (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal, LocationID,"
    " Shift, ShiftDate, Request) "
    " VALUES "
    " (:id, :dt, :otype, :orderuuid, :checkid, :checkrownum, :prntid, :term, :loc, :shift,"
    " :shiftdate, :request)";

const char kCopyToOffline[] =
    "INSERT INTO OFFLINE"
    " (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal, LocationID,"
    " Shift, ShiftDate, Request)"
    " SELECT ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal,"
    " LocationID, Shift, ShiftDate,Request"
    " FROM ALL_OPERATIONS"
    " WHERE ID=:id";

// A key is taken when either table holds it: the OFFLINE copy must be
// written under the same key as the row.
const char kProbeRow[] =
    "SELECT 1 FROM ALL_OPERATIONS WHERE ID=:id UNION ALL SELECT 1 FROM OFFLINE WHERE ID=:id";

// How many of the latest rows of an operation type are looked at for the
// highest widening "<base>#<n>" in use. Widenings are given in rising
// order, so the latest is normally among them; the search goes on from
// there through the key's index (chooseRowKey).
constexpr int kRecentRows = 64;

// The highest "<n>" among the keys "<base>#<n>" of the latest kRecentRows
// rows of type :type (found through the type's index, newest first). The
// keys between "<base>#" and "<base>$" ('$' follows '#') are exactly those
// that begin with "<base>#"; the byte offset works on the BLOB form,
// whatever the text holds. Only a tail of 1 to 12 digits alone is a
// widening: a cheque number may itself hold "#", so
// "<base>#99999999999999#3" is another cheque's key, not the
// 99999999999999th operation of this one.
const char kRecentSuffix[] =
    "SELECT max(CAST(tail AS INTEGER)) FROM"
    " (SELECT substr(CAST(ID AS BLOB), :from) AS tail FROM"
    "   (SELECT ID FROM ALL_OPERATIONS WHERE OperType = :type ORDER BY rowid DESC LIMIT :rows)"
    "  WHERE ID > :low AND ID < :high)"
    " WHERE length(tail) BETWEEN 1 AND 12 AND CAST(tail AS TEXT) NOT GLOB '*[^0-9]*'";

// Far beyond any real count; keeps the suffix arithmetic clear of overflow.
// Its digits are one more than the longest tail counted as a widening.
constexpr long long kMaxSuffix = 1000000000000LL;

// The Shift column keeps the leading decimal number of the text (blanks and
// a sign allowed, as atoi reads it); -1 when the text is absent or has no
// digits to read, and also when the number does not fit 64 bits.
long long ShiftNumber(const char* text) {
  if (text == nullptr) return -1;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return -1;
  return value;
}

// Binds the columns of `record` under `key`: every text parameter to NULL
// first, then the integers, then the texts that are present.
int BindRecord(Statement* stmt, const TransactDB& record, const std::string& key,
               const std::string& requestText) {
  static const char* const kTextParameters[] = {
      ":id", ":orderuuid", ":prntid", ":dt", ":checkid", ":checkrownum",
      ":term", ":loc", ":request", ":shift", ":shiftdate"};
  for (const char* name : kTextParameters) {
    int rc = stmt->bindNull(name);
    if (rc != SQLITE_OK) return rc;
  }
  int rc = stmt->bindInt(":otype", record.OperType());
  if (rc == SQLITE_OK) rc = stmt->bindInt(":offline", record.Offline() ? 1 : 0);

  struct Text {
    const char* name;
    const char* value;
  };
  const Text texts[] = {{":orderuuid", record.OrderUUID()}, {":prntid", record.ParentID()},
                        {":dt", record.DateTime()},         {":checkid", record.ChequeID()},
                        {":checkrownum", record.ChequeRownum()},
                        {":term", record.TerminalID()},     {":loc", record.LocationID()},
                        {":shiftdate", record.ShiftDate()}};
  if (rc == SQLITE_OK && !key.empty()) rc = stmt->bindText(":id", key);
  for (const Text& text : texts) {
    if (rc != SQLITE_OK) return rc;
    if (text.value != nullptr) rc = stmt->bindText(text.name, text.value);
  }
  if (rc == SQLITE_OK) rc = stmt->bindText(":request", requestText);
  // A shift of 0 or below is no shift number at all.
  const long long shift = ShiftNumber(record.Shift());
  if (rc == SQLITE_OK && shift > 0) rc = stmt->bindInt(":shift", shift);
  return rc;
}

// Whether a row is under `key`, whoever wrote it: a key is chosen only
// among free ones, so that no operation ever lands on another one's row.
int KeyTaken(Statement* probe, const std::string& key, bool* taken) {
  probe->reset();
  int rc = probe->bindText(":id", key);
  if (rc != SQLITE_OK) return rc;
  rc = probe->step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return rc;
  *taken = rc == SQLITE_ROW;
  return SQLITE_OK;
}

std::string SuffixedKey(const std::string& base, long long n) {
  return base + "#" + std::to_string(n);
}

const char kMovedNote[] = " (файл журнала удалён или заменён)";
const char kNoFreeKeyText[] = "нет свободного ключа для строки операции";
const char kRowGoneText[] = "строки операции нет в журнале";
const char kNotWrittenText[] = "строка операции не записана";

}  // namespace

Statement* TavrelDb::statement(Sql which, int* rc) {
  Statement& stmt = statements_[which];
  *rc = SQLITE_OK;
  if (stmt.prepared()) return &stmt;
  std::string sql;
  switch (which) {
    case kBeginSql: sql = "BEGIN IMMEDIATE"; break;
    case kCommitSql: sql = "COMMIT"; break;
    case kInsertOperationSql: sql = kInsertOperationText; break;
    case kInsertOfflineSql: sql = kInsertOffline; break;
    case kProbeRowSql: sql = kProbeRow; break;
    case kRecentSuffixSql: sql = kRecentSuffix; break;
    case kUpdateResponseSql: sql = kUpdateResponseText; break;
    case kCopyToOfflineSql: sql = kCopyToOffline; break;
    case kSqlCount: *rc = SQLITE_MISUSE; return nullptr;
  }
  *rc = stmt.prepare(connection_.get(), sql);
  return *rc == SQLITE_OK ? &stmt : nullptr;
}

int TavrelDb::writeFailed(int rc, const char* ownText) {
  if (ownText != nullptr) {
    writeError_ = ownText;
    return rc;
  }
  if (!connection_) {
    writeError_ = sqlite3_errstr(rc);
    return rc;
  }
  writeError_ = sqlite3_errmsg(connection_.get());
  // SQLite refuses to write a file that is no longer under its name, since
  // a crash could then not be rolled back; the rows would go nowhere anyway.
  if (sqlite3_extended_errcode(connection_.get()) == SQLITE_READONLY_DBMOVED) {
    writeError_ += kMovedNote;
    moved_ = true;
  }
  return rc;
}

int TavrelDb::stepped(Statement* stmt) {
  const int rc = stmt->step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : writeFailed(rc);
}

int TavrelDb::startWrite() {
  writeError_.clear();
  if (moved_) {
    // The file went away under the open connection: open what is under the
    // name now, or create a new journal there, as a start would.
    disconnect();
    const int rc = dbExists(path_.c_str()) ? open() : initDb();
    if (rc != SQLITE_OK) return writeFailed(SQLITE_NOTADB, sqlite3_errstr(rc));
    moved_ = false;
  }
  if (!connection_) return writeFailed(SQLITE_NOTADB, "журнал не открыт");
  return SQLITE_OK;
}

int TavrelDb::inTransaction(const std::function<int()>& work) {
  int rc = SQLITE_OK;
  Statement* begin = statement(kBeginSql, &rc);
  if (begin == nullptr) return writeFailed(rc);
  {
    const StatementReset done(begin);
    rc = stepped(begin);
  }
  if (rc == SQLITE_OK) rc = work();
  if (rc == SQLITE_OK) {
    Statement* commit = statement(kCommitSql, &rc);
    if (commit == nullptr) {
      rc = writeFailed(rc);
    } else {
      const StatementReset done(commit);
      rc = stepped(commit);
    }
  }
  // Some failures (a full disk, say) end the transaction by themselves.
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(connection_.get())) {
    sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (moved_) disconnect();
  return rc;
}

int TavrelDb::recentSuffix(const std::string& base, int operType, long long* highest) {
  *highest = 0;
  int rc = SQLITE_OK;
  Statement* query = statement(kRecentSuffixSql, &rc);
  if (query == nullptr) return writeFailed(rc);
  const StatementReset done(query);
  if ((rc = query->bindInt(":from", static_cast<long long>(base.size()) + 2)) != SQLITE_OK ||
      (rc = query->bindInt(":type", operType)) != SQLITE_OK ||
      (rc = query->bindInt(":rows", kRecentRows)) != SQLITE_OK ||
      (rc = query->bindText(":low", base + "#")) != SQLITE_OK ||
      (rc = query->bindText(":high", base + "$")) != SQLITE_OK) {
    return writeFailed(rc);
  }
  rc = query->step();
  if (rc != SQLITE_ROW) return writeFailed(rc);
  *highest = query->columnIsNull(0) ? 0 : query->columnInt(0);
  return SQLITE_OK;
}

int TavrelDb::chooseRowKey(const std::string& base, int operType, std::string* key) {
  int rc = SQLITE_OK;
  Statement* probe = statement(kProbeRowSql, &rc);
  if (probe == nullptr) return writeFailed(rc);
  const StatementReset probeDone(probe);
  bool taken = false;
  if ((rc = KeyTaken(probe, base, &taken)) != SQLITE_OK) return writeFailed(rc);
  if (!taken) {
    *key = base;
    return SQLITE_OK;
  }
  // The key is an earlier operation's. Widenings count from 2 and rise; the
  // search starts after the latest one in use, and every step is one
  // lookup through the key's index, so the cost does not grow with the
  // journal. `low` is taken ("<base>" itself stands for 1), `high` is tried:
  // doubling steps until a free one, then halving back to the first free
  // key after a taken one.
  long long low = 1;
  if ((rc = recentSuffix(base, operType, &low)) != SQLITE_OK) return rc;
  if (low < 1 || low >= kMaxSuffix) low = 1;
  long long step = 1;
  long long high = low + 1;
  for (;;) {
    if (high >= kMaxSuffix) return writeFailed(SQLITE_FULL, kNoFreeKeyText);
    if ((rc = KeyTaken(probe, SuffixedKey(base, high), &taken)) != SQLITE_OK) return writeFailed(rc);
    if (!taken) break;
    low = high;
    step *= 2;
    high = low + step;
  }
  while (high - low > 1) {
    const long long middle = low + (high - low) / 2;
    if ((rc = KeyTaken(probe, SuffixedKey(base, middle), &taken)) != SQLITE_OK) return writeFailed(rc);
    (taken ? low : high) = middle;
  }
  *key = SuffixedKey(base, high);
  return SQLITE_OK;
}

int TavrelDb::InsRequest(TransactDB* record, const Json::Value& request) {
  int rc = startWrite();
  if (rc != SQLITE_OK) return rc;
  if (record == nullptr || !IsJournalledType(record->OperType())) {
    return writeFailed(SQLITE_NOTFOUND, "операция такого типа не записывается");
  }
  const std::string requestText = JsonOut(request, false);
  // A later attempt of the operation names the row its first attempt wrote.
  const bool own = record->JournalID() != nullptr;
  std::string key = own ? record->JournalID() : std::string();
  rc = inTransaction([&] {
    int code = SQLITE_OK;
    Statement* operation = statement(kInsertOperationSql, &code);
    if (operation == nullptr) return writeFailed(code);
    const StatementReset operationDone(operation);
    Statement* offline = nullptr;
    if (record->Offline()) {
      offline = statement(kInsertOfflineSql, &code);
      if (offline == nullptr) return writeFailed(code);
    }
    const StatementReset offlineDone(offline);

    // Without an ID there is nothing to collide with: SQLite keeps NULL keys
    // apart.
    if (!own && record->ID() != nullptr) {
      code = chooseRowKey(record->ID(), record->OperType(), &key);
      if (code != SQLITE_OK) return code;
    }
    code = BindRecord(operation, *record, key, requestText);
    if (code == SQLITE_OK && offline != nullptr) code = BindRecord(offline, *record, key, requestText);
    if (code != SQLITE_OK) return writeFailed(code);
    if ((code = stepped(operation)) != SQLITE_OK) return code;
    // The key was free, so an insert that wrote nothing (an outside
    // trigger, say) leaves the operation without its row. The operation's
    // own row, written by an earlier attempt, stays as it is.
    if (!own && sqlite3_changes(connection_.get()) == 0) {
      return writeFailed(SQLITE_CONSTRAINT, kNotWrittenText);
    }
    if (offline != nullptr) code = stepped(offline);
    return code;
  });
  // The key is the row's only once the row is there.
  if (!own) record->JournalID(rc == SQLITE_OK ? key : std::string());
  return rc == SQLITE_OK ? SQLITE_DONE : rc;
}

int TavrelDb::UpdRespond(TransactDB* record, const Json::Value& reply, int outcome) {
  int rc = startWrite();
  if (rc != SQLITE_OK) return rc;
  if (record == nullptr || !IsJournalledType(record->OperType())) {
    return writeFailed(SQLITE_NOTFOUND, "операция такого типа не записывается");
  }
  // Only the row this record's insert wrote is its own; under its plain ID
  // there may be another operation's.
  if (record->JournalID() == nullptr) return writeFailed(SQLITE_NOTFOUND, kNotWrittenText);
  const std::string target = record->JournalID();
  const std::string replyText = JsonOut(reply, false);
  rc = inTransaction([&] {
    int code = SQLITE_OK;
    Statement* update = statement(kUpdateResponseSql, &code);
    if (update == nullptr) return writeFailed(code);
    const StatementReset updateDone(update);
    Statement* copy = nullptr;
    if (record->Offline()) {
      copy = statement(kCopyToOfflineSql, &code);
      if (copy == nullptr) return writeFailed(code);
    }
    const StatementReset copyDone(copy);

    code = update->bindInt(":err", outcome);
    if (code == SQLITE_OK) code = update->bindInt(":offline", record->Offline() ? 1 : 0);
    if (code == SQLITE_OK) code = update->bindText(":id", target);
    if (code == SQLITE_OK) code = update->bindText(":resp", replyText);
    if (code == SQLITE_OK && copy != nullptr) code = copy->bindText(":id", target);
    if (code != SQLITE_OK) return writeFailed(code);

    // The copy goes first, so that it takes the row as InsRequest wrote it.
    if (copy != nullptr && (code = stepped(copy)) != SQLITE_OK) return code;
    if ((code = stepped(update)) != SQLITE_OK) return code;
    // The row that this record's insert wrote has gone (a journal replaced
    // under the daemon): the reply has not been kept, and the caller must know.
    if (sqlite3_changes(connection_.get()) == 0) return writeFailed(SQLITE_NOTFOUND, kRowGoneText);
    return SQLITE_OK;
  });
  return rc == SQLITE_OK ? SQLITE_DONE : rc;
}

namespace {

// The unfinished rows; ErrorCode is indexed and every reply sets it, so
// its term lets SQLite find them through that index.
std::string UnansweredRowsSql() {
  return std::string(
             "SELECT rowid, OrderUUID, ChequeID, DateTime, LocationID, Terminal FROM"
             " ALL_OPERATIONS WHERE ErrorCode IS NULL AND ") +
         kUnfinishedRowSql;
}

// The commits and undos that may be of the same order as a row, through
// the narrowest index the row allows: its order UUID, else its cheque's
// date and time, else the operation type itself (a date-less cheque
// number may recur in every row). The "+" keeps SQLite from choosing
// another index for the other terms.
const char kSettlementsByUuid[] =
    "SELECT rowid, OrderUUID, ChequeID, DateTime, LocationID, Terminal FROM ALL_OPERATIONS"
    " WHERE OrderUUID = :key AND +OperType IN (7, 8)";
const char kSettlementsByDateTime[] =
    "SELECT rowid, OrderUUID, ChequeID, DateTime, LocationID, Terminal FROM ALL_OPERATIONS"
    " WHERE DateTime = :key AND +OperType IN (7, 8)";
const char kSettlementsByType[] =
    "SELECT rowid, OrderUUID, ChequeID, DateTime, LocationID, Terminal FROM ALL_OPERATIONS"
    " WHERE OperType IN (7, 8) AND +ChequeID = :key";

std::string ColumnText(const Statement& stmt, int column) {
  const char* text = stmt.columnText(column);
  return text != nullptr ? text : "";
}

// The order columns of `stmt` from `first` on, in the order of the queries
// above.
OrderIdentity IdentityAt(const Statement& stmt, int first) {
  OrderIdentity identity;
  identity.orderUuid = ColumnText(stmt, first);
  identity.chequeId = ColumnText(stmt, first + 1);
  identity.dateTime = ColumnText(stmt, first + 2);
  identity.location = ColumnText(stmt, first + 3);
  identity.terminal = ColumnText(stmt, first + 4);
  return identity;
}

}  // namespace

int TavrelDb::latestSettlement(const OrderIdentity& order, long long* rowid) {
  *rowid = 0;
  if (order.orderUuid.empty() && order.chequeId.empty()) return SQLITE_OK;
  const char* sql = !order.orderUuid.empty() ? kSettlementsByUuid
                    : !order.dateTime.empty() ? kSettlementsByDateTime
                                              : kSettlementsByType;
  const std::string& key = !order.orderUuid.empty() ? order.orderUuid
                           : !order.dateTime.empty() ? order.dateTime
                                                     : order.chequeId;
  Statement candidates;
  int rc = candidates.prepare(connection_.get(), sql);
  if (rc == SQLITE_OK) rc = candidates.bindText(":key", key);
  if (rc != SQLITE_OK) return rc;
  while ((rc = candidates.step()) == SQLITE_ROW) {
    const long long found = candidates.columnInt(0);
    if (found > *rowid && SameOrder(order, IdentityAt(candidates, 1))) *rowid = found;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int TavrelDb::CountUnanswered(long long* count) {
  *count = 0;
  if (!connection_) return SQLITE_NOTADB;
  Statement rows;
  int rc = rows.prepare(connection_.get(), UnansweredRowsSql());
  if (rc != SQLITE_OK) return rc;
  long long unsettled = 0;
  // Unanswered rows of one order (a POS that repeated it more than once)
  // share one search.
  std::map<std::string, long long> latest;
  while ((rc = rows.step()) == SQLITE_ROW) {
    const OrderIdentity order = IdentityAt(rows, 1);
    const std::string name = order.orderUuid + '\n' + order.chequeId + '\n' + order.dateTime +
                             '\n' + order.location + '\n' + order.terminal;
    auto known = latest.find(name);
    if (known == latest.end()) {
      long long rowid = 0;
      const int found = latestSettlement(order, &rowid);
      if (found != SQLITE_OK) return found;
      known = latest.emplace(name, rowid).first;
    }
    if (known->second <= rows.columnInt(0)) ++unsettled;
  }
  if (rc != SQLITE_DONE) return rc;
  *count = unsettled;
  return SQLITE_OK;
}

int TavrelDb::CountPending(long long* count) {
  *count = 0;
  if (!connection_) return SQLITE_NOTADB;
  return QueryInt(connection_.get(),
                  "SELECT count(*) FROM ALL_OPERATIONS AS p WHERE p.OperType IN (3, 4)"
                  " AND NOT EXISTS (SELECT 1 FROM ALL_OPERATIONS AS c"
                  " WHERE c.ParentID = p.ID AND c.OperType IN (7, 8))",
                  count);
}

int TavrelDb::ProbeWrite() {
  int rc = startWrite();
  if (rc != SQLITE_OK) return rc;
  sqlite3* db = connection_.get();
  rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return writeFailed(rc);
  // The same number written back: the page changes in SQLite's cache only,
  // but its old content goes to the rollback file first, as for any row.
  long long version = 0;
  rc = QueryInt(db, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK) {
    const std::string rewrite = "PRAGMA user_version = " + std::to_string(version);
    rc = sqlite3_exec(db, rewrite.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) writeFailed(rc);
  // Some failures (a full disk, say) end the transaction by themselves.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

int TavrelDb::LastPaymentKey(std::string* key) {
  key->clear();
  if (!connection_) return SQLITE_NOTADB;
  Statement stmt;
  int rc = stmt.prepare(connection_.get(),
                        // From the newest row back; the type's index would
                        // have every payment sorted first.
                        "SELECT ID FROM ALL_OPERATIONS WHERE +OperType IN (3, 4)"
                        " ORDER BY rowid DESC LIMIT 1");
  if (rc != SQLITE_OK) return rc;
  rc = stmt.step();
  if (rc == SQLITE_ROW) *key = ColumnText(stmt, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int TavrelDb::HasSettlement(const std::string& key, bool* settled) {
  *settled = false;
  if (!connection_) return SQLITE_NOTADB;
  Statement stmt;
  int rc = stmt.prepare(connection_.get(),
                        "SELECT 1 FROM ALL_OPERATIONS WHERE ParentID = :key AND OperType IN (7, 8)"
                        " LIMIT 1");
  if (rc == SQLITE_OK) rc = stmt.bindText(":key", key);
  if (rc != SQLITE_OK) return rc;
  rc = stmt.step();
  *settled = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void TavrelDb::setBusyWait(int ms) {
  if (connection_) sqlite3_busy_timeout(connection_.get(), ms);
}

const char* TavrelDb::writeErrMsg() const { return writeError_.c_str(); }

}  // namespace storage
