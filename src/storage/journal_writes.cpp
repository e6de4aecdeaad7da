// TavrelDb's journal writes: the row of an operation before its processing
// call (InsRequest) and its reply and outcome after it (UpdRespond). Each
// call is one write transaction, so a failure leaves nothing half-written.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "storage/tavrel_db.h"
#include "util/json_value.h"

namespace storage {

namespace {

const char kInsertOperation[] =
    "INSERT INTO ALL_OPERATIONS"
    " (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal, LocationID,"
    " Shift, ShiftDate, Request, Offline) "
    " VALUES "
    " (:id, :dt, :otype, :orderuuid, :checkid, :checkrownum, :prntid, :term, :loc, :shift,"
    " :shiftdate, :request, :offline)";

const char kInsertOffline[] =
    "INSERT INTO OFFLINE"
    " (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal, LocationID,"
    " Shift, ShiftDate, Request) "
    " VALUES "
    " (:id, :dt, :otype, :orderuuid, :checkid, :checkrownum, :prntid, :term, :loc, :shift,"
    " :shiftdate, :request)";

const char kUpdateResponse[] =
    "UPDATE ALL_OPERATIONS"
    " SET Response=:resp"
    "   , Offline=:offline"
    "   , ErrorCode=:err"
    " WHERE ID=:id";

const char kCopyToOffline[] =
    "INSERT INTO OFFLINE"
    " (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal, LocationID,"
    " Shift, ShiftDate, Request)"
    " SELECT ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum, ParentID, Terminal,"
    " LocationID, Shift, ShiftDate,Request"
    " FROM ALL_OPERATIONS"
    " WHERE ID=:id";

// A row whose operation has not been completed by UpdRespond yet.
const char kUnfinishedRow[] = "(Response IS NULL AND ErrorCode IS NULL)";

std::string ProbeRowSql() {
  return std::string("SELECT ") + kUnfinishedRow + ", Request FROM ALL_OPERATIONS WHERE ID=:id";
}

// Narrows an update or copy by ID to an unfinished row.
std::string OnlyUnfinished() { return std::string(" AND ") + kUnfinishedRow; }

// The highest "<n>" among the keys "<base>#<n>": the keys between
// "<base>#" and "<base>$" ('$' follows '#') are exactly those that begin with
// "<base>#"; the byte offset works on the BLOB form, whatever the text holds.
// Only a tail of digits alone is a widening: a cheque number may itself hold
// "#", so "<base>#99999999999999#3" is another cheque's key, not the
// 99999999999999th operation of this one, and must not push the next key
// past the limit. Tails longer than the largest suffix are no widening either.
const char kHighestSuffix[] =
    "SELECT max(CAST(tail AS INTEGER)) FROM"
    " (SELECT substr(CAST(ID AS BLOB), :from) AS tail FROM ALL_OPERATIONS"
    "  WHERE ID > :low AND ID < :high)"
    " WHERE length(tail) BETWEEN 1 AND 12 AND CAST(tail AS TEXT) NOT GLOB '*[^0-9]*'";

// Far beyond any real count; keeps the suffix arithmetic clear of overflow.
// Its digits are one more than the longest tail counted above.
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

enum class RowOwner { kFree, kThisOperation, kOtherOperation };

// Who holds the row `key`: nobody, the operation whose request text is
// `requestText` and that is still waiting for its reply, or another one.
int FindOwner(Statement* probe, const std::string& key, const std::string& requestText,
              RowOwner* owner) {
  probe->reset();
  int rc = probe->bindText(":id", key);
  if (rc != SQLITE_OK) return rc;
  rc = probe->step();
  if (rc == SQLITE_DONE) {
    *owner = RowOwner::kFree;
    return SQLITE_OK;
  }
  if (rc != SQLITE_ROW) return rc;
  const bool unfinished = probe->columnInt(0) != 0;
  const char* stored = probe->columnText(1);
  const bool sameRequest = stored != nullptr && requestText == stored;
  *owner = unfinished && sameRequest ? RowOwner::kThisOperation : RowOwner::kOtherOperation;
  return SQLITE_OK;
}

std::string SuffixedKey(const std::string& base, long long n) {
  return base + "#" + std::to_string(n);
}

const char kMovedNote[] = " (файл журнала удалён или заменён)";
const char kNoFreeKeyText[] = "нет свободного ключа для строки операции";
const char kRowGoneText[] = "строки операции нет в журнале";

}  // namespace

Statement* TavrelDb::statement(Sql which, int* rc) {
  Statement& stmt = statements_[which];
  *rc = SQLITE_OK;
  if (stmt.prepared()) return &stmt;
  std::string sql;
  switch (which) {
    case kBeginSql: sql = "BEGIN IMMEDIATE"; break;
    case kCommitSql: sql = "COMMIT"; break;
    case kInsertOperationSql: sql = kInsertOperation; break;
    case kInsertOfflineSql: sql = kInsertOffline; break;
    case kProbeRowSql: sql = ProbeRowSql(); break;
    case kHighestSuffixSql: sql = kHighestSuffix; break;
    case kUpdateResponseSql: sql = kUpdateResponse; break;
    case kUpdateUnfinishedSql: sql = kUpdateResponse + OnlyUnfinished(); break;
    case kCopyToOfflineSql: sql = kCopyToOffline; break;
    case kCopyUnfinishedSql: sql = kCopyToOffline + OnlyUnfinished(); break;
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

int TavrelDb::chooseRowKey(const std::string& base, const std::string& requestText,
                           std::string* key) {
  int rc = SQLITE_OK;
  Statement* probe = statement(kProbeRowSql, &rc);
  if (probe == nullptr) return writeFailed(rc);
  const StatementReset probeDone(probe);
  RowOwner owner;
  rc = FindOwner(probe, base, requestText, &owner);
  if (rc != SQLITE_OK) return writeFailed(rc);
  if (owner != RowOwner::kOtherOperation) {
    *key = base;
    return SQLITE_OK;
  }

  // The key is taken by an earlier operation. The latest widened key is the
  // one a retry of this operation would have used.
  Statement* highest = statement(kHighestSuffixSql, &rc);
  if (highest == nullptr) return writeFailed(rc);
  long long latest = 0;
  {
    const StatementReset highestDone(highest);
    if ((rc = highest->bindInt(":from", static_cast<long long>(base.size()) + 2)) != SQLITE_OK ||
        (rc = highest->bindText(":low", base + "#")) != SQLITE_OK ||
        (rc = highest->bindText(":high", base + "$")) != SQLITE_OK) {
      return writeFailed(rc);
    }
    rc = highest->step();
    if (rc != SQLITE_ROW) return writeFailed(rc);
    latest = highest->columnIsNull(0) ? 0 : highest->columnInt(0);
  }
  if (latest >= kMaxSuffix) return writeFailed(SQLITE_FULL, kNoFreeKeyText);

  long long next = 2;
  if (latest >= 2) {
    rc = FindOwner(probe, SuffixedKey(base, latest), requestText, &owner);
    if (rc != SQLITE_OK) return writeFailed(rc);
    if (owner == RowOwner::kThisOperation) {
      *key = SuffixedKey(base, latest);
      return SQLITE_OK;
    }
    next = latest + 1;
  }
  // Normally the first candidate is free; keys written by outside tools may
  // not follow the pattern, so make sure.
  for (; next < kMaxSuffix; ++next) {
    rc = FindOwner(probe, SuffixedKey(base, next), requestText, &owner);
    if (rc != SQLITE_OK) return writeFailed(rc);
    if (owner != RowOwner::kOtherOperation) {
      *key = SuffixedKey(base, next);
      return SQLITE_OK;
    }
  }
  return writeFailed(SQLITE_FULL, kNoFreeKeyText);
}

int TavrelDb::InsRequest(TransactDB* record, const Json::Value& request) {
  int rc = startWrite();
  if (rc != SQLITE_OK) return rc;
  if (record == nullptr || !IsJournalledType(record->OperType())) {
    return writeFailed(SQLITE_NOTFOUND, "операция такого типа не записывается");
  }
  const std::string requestText = JsonOut(request, false);
  std::string key;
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
    if (record->ID() != nullptr) {
      code = chooseRowKey(record->ID(), requestText, &key);
      if (code != SQLITE_OK) return code;
    }
    code = BindRecord(operation, *record, key, requestText);
    if (code == SQLITE_OK && offline != nullptr) code = BindRecord(offline, *record, key, requestText);
    if (code != SQLITE_OK) return writeFailed(code);
    code = stepped(operation);
    if (code == SQLITE_OK && offline != nullptr) code = stepped(offline);
    return code;
  });
  // The key is the row's only once the row is there.
  record->JournalID(rc == SQLITE_OK ? key : std::string());
  return rc == SQLITE_OK ? SQLITE_DONE : rc;
}

int TavrelDb::UpdRespond(TransactDB* record, const Json::Value& reply, int outcome) {
  int rc = startWrite();
  if (rc != SQLITE_OK) return rc;
  if (record == nullptr || !IsJournalledType(record->OperType())) {
    return writeFailed(SQLITE_NOTFOUND, "операция такого типа не записывается");
  }

  // Without the key its insert chose, the row under the plain ID may belong
  // to an earlier operation; only an unfinished one can be this record's.
  const bool keyKnown = record->JournalID() != nullptr;
  const char* target = keyKnown ? record->JournalID() : record->ID();
  const std::string replyText = JsonOut(reply, false);
  rc = inTransaction([&] {
    int code = SQLITE_OK;
    Statement* update = statement(keyKnown ? kUpdateResponseSql : kUpdateUnfinishedSql, &code);
    if (update == nullptr) return writeFailed(code);
    const StatementReset updateDone(update);
    Statement* copy = nullptr;
    if (record->Offline()) {
      copy = statement(keyKnown ? kCopyToOfflineSql : kCopyUnfinishedSql, &code);
      if (copy == nullptr) return writeFailed(code);
    }
    const StatementReset copyDone(copy);

    code = update->bindInt(":err", outcome);
    if (code == SQLITE_OK) code = update->bindInt(":offline", record->Offline() ? 1 : 0);
    // An absent key stays unbound (NULL), so the update matches no row.
    if (code == SQLITE_OK && target != nullptr) code = update->bindText(":id", target);
    if (code == SQLITE_OK) code = update->bindText(":resp", replyText);
    if (code == SQLITE_OK && copy != nullptr && target != nullptr) code = copy->bindText(":id", target);
    if (code != SQLITE_OK) return writeFailed(code);

    // The copy goes first, so that it takes the row as InsRequest wrote it.
    if (copy != nullptr && (code = stepped(copy)) != SQLITE_OK) return code;
    if ((code = stepped(update)) != SQLITE_OK) return code;
    // The row that this record's insert wrote has gone (a journal replaced
    // under the daemon): the reply has not been kept, and the caller must know.
    if (keyKnown && sqlite3_changes(connection_.get()) == 0) {
      return writeFailed(SQLITE_NOTFOUND, kRowGoneText);
    }
    return SQLITE_OK;
  });
  return rc == SQLITE_OK ? SQLITE_DONE : rc;
}

int TavrelDb::CountUnanswered(long long* count) {
  *count = 0;
  if (!connection_) return SQLITE_NOTADB;
  Statement stmt;
  int rc = stmt.prepare(connection_.get(),
                        "SELECT count(*) FROM ALL_OPERATIONS"
                        " WHERE Request IS NOT NULL AND Response IS NULL");
  if (rc != SQLITE_OK) return rc;
  rc = stmt.step();
  if (rc != SQLITE_ROW) return rc;
  *count = stmt.columnInt(0);
  return SQLITE_OK;
}

const char* TavrelDb::writeErrMsg() const { return writeError_.c_str(); }

}  // namespace storage
