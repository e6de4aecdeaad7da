/*
 * Implements the floor that the daemon is compared against. CentreLink posts ready bodies through
 * wspost_perform, using either one kept WS_link or a fresh handle per call. FloorJournal writes
 * rows through the daemon's own prepared insert and update statements. CreateJournal runs the
 * schema on a new file, then reopens it through a FloorJournal and fills it in one transaction,
 * one RowMaker row per index. ReadLastRow reads back the daemon's latest answered row of a type so
 * that it can be replayed. FloorJournal::open must succeed before insert, and insert comes before
 * complete for a key.
 */
#include "floor.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interface/ws_transport.h"
#include "storage/journal_statements.h"
#include "storage/operation_key.h"
#include "storage/schema.h"
#include "support/sqlite_query.h"

namespace bench {

namespace {

// The daemon's settings under the benchmark's configuration (the test
// fixture's "ConnectTimeout" and "SendRecvTimeout"), without TLS settings.
const WS_post kFloorPost{/*tls_settings=*/nullptr, /*tls_flag=*/0, /*connect_seconds=*/5,
                         /*transfer_seconds=*/5};

// Passes no callback and no error-message pointer, so only the SQLite result code comes back.
int Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Binds a text, or leaves the parameter NULL when the text is empty.
int BindOptional(storage::Statement* stmt, const char* name, const std::string& text) {
  return text.empty() ? SQLITE_OK : stmt->bindText(name, text);
}

// Resetting after the step lets the prepared statement be rebound for the next row. SQLITE_DONE,
// the success code of a write, becomes 0; any other code, SQLITE_ROW included, is passed through.
int StepDone(storage::Statement* stmt) {
  const int rc = stmt->step();
  stmt->reset();
  return rc == SQLITE_DONE ? 0 : rc;
}

}  // namespace

// A null kept_ is what selects a fresh handle per call; a kept WS_link lives as long as this
// CentreLink.
CentreLink::CentreLink(bool keepAlive) : kept_(keepAlive ? new WS_link : nullptr) {}

int CentreLink::call(const std::string& url, const std::string& body, long* status,
                     std::string* answer) {
  // The kept handle, its options reset for this call, or a fresh one that
  // ends with it (and its connection with it).
  CurlCallHandle handle(kept_.get());
  // A handle that cannot be made fails the call before any transfer, with libcurl's init-failure
  // code.
  if (handle.get() == nullptr) return CURLE_FAILED_INIT;
  return wspost_perform(handle, url, body, kFloorPost, answer, status, nullptr);
}

int FloorJournal::open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // The handle goes into db_ even when opening failed, because sqlite3_open_v2 can return a handle
  // along with an error code and it still has to be closed.
  db_.reset(raw);
  if (rc != SQLITE_OK) return rc;
  // The daemon's own statements, so that the floor writes what it writes.
  rc = insert_.prepare(db_.get(), storage::kInsertOperationText);
  // update_ is prepared only after insert_ was, so a nonzero return can leave update_ unprepared.
  if (rc == SQLITE_OK) rc = update_.prepare(db_.get(), storage::kUpdateResponseText);
  return rc;
}

int FloorJournal::insert(const std::string& key, const FloorRow& row) {
  // Each later bind runs only while rc is still SQLITE_OK, so the code returned is that of the
  // first bind that failed.
  int rc = insert_.bindText(":id", key);
  if (rc == SQLITE_OK) rc = insert_.bindInt(":otype", row.operType);
  const std::pair<const char*, const std::string*> texts[] = {
      {":dt", &row.dateTime},         {":orderuuid", &row.orderUuid},
      {":checkid", &row.chequeId},    {":checkrownum", &row.chequeRownum},
      {":prntid", &row.parentId},     {":term", &row.terminal},
      {":loc", &row.location},        {":shiftdate", &row.shiftDate}};
  for (const auto& [name, text] : texts) {
    if (rc == SQLITE_OK) rc = BindOptional(&insert_, name, *text);
  }
  // Shift is stored as an integer: its text, e.g. "7", goes through atoll, and an empty shift
  // stays NULL like the optional texts.
  if (rc == SQLITE_OK && !row.shift.empty()) {
    rc = insert_.bindInt(":shift", std::atoll(row.shift.c_str()));
  }
  if (rc == SQLITE_OK) rc = insert_.bindText(":request", row.request);
  if (rc == SQLITE_OK) rc = insert_.bindInt(":offline", 0);
  return rc == SQLITE_OK ? StepDone(&insert_) : rc;
}

int FloorJournal::complete(const std::string& key, const FloorRow& row) {
  int rc = update_.bindText(":id", key);
  if (rc == SQLITE_OK) rc = update_.bindText(":resp", row.response);
  if (rc == SQLITE_OK) rc = update_.bindInt(":offline", 0);
  // Every completed row gets outcome 0; a failed centre call is never journalled by this path.
  if (rc == SQLITE_OK) rc = update_.bindInt(":err", 0);
  return rc == SQLITE_OK ? StepDone(&update_) : rc;
}

int FloorJournal::exec(const char* sql) { return Exec(db_.get(), sql); }

int CreateJournal(const std::string& path, int rows, const RowMaker& make) {
  {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    storage::Connection db(raw);
    // The schema statements run in order and stop at the first failure, whose code is returned.
    for (std::size_t i = 0; i < storage::kJournalSchemaSize && rc == SQLITE_OK; ++i) {
      rc = Exec(db.get(), storage::kJournalSchema[i]);
    }
    if (rc != SQLITE_OK) return rc;
  }
  // With no rows only the schema is written; the empty journal of the comparisons is made this
  // way.
  if (rows <= 0) return 0;

  FloorJournal filler;
  int rc = filler.open(path);
  // A million rows touch every index at random places: a cache that holds
  // them all (up to 1 GB) keeps the fill to a minute or two.
  if (rc == 0) rc = filler.exec("PRAGMA cache_size=-1048576");
  // One transaction for all rows, so the fill pays for one commit instead of one per insert.
  if (rc == 0) rc = filler.exec("BEGIN");
  if (rc != 0) return rc;
  // next is reused for every index, so a maker must set every field it relies on; the default
  // maker starts each row with FloorRow().
  FillerRow next;
  for (int i = 0; i < rows && rc == 0; ++i) {
    make(i, &next);
    rc = filler.insert(next.key, next.row);
    // An unanswered row never gets complete, so its reply column stays NULL.
    if (rc == 0 && next.answered) rc = filler.complete(next.key, next.row);
  }
  // Any failed row rolls back the whole fill, and the first failure's code wins over the code of
  // COMMIT or ROLLBACK.
  const int end = filler.exec(rc == 0 ? "COMMIT" : "ROLLBACK");
  return rc != 0 ? rc : end;
}

int CreateJournal(const std::string& path, int rows) {
  // Earlier days' cheques: keys that the operations measured never meet.
  const std::string lines =
      R"([{"art":"1","price":"95","base_price":"100","cnt":"2"},)"
      R"({"art":"2","price":"40","base_price":"40","cnt":"1"}])";
  return CreateJournal(path, rows, [&lines](int index, FillerRow* out) {
    const int i = index - index % 2;  // a payment and its commit share a cheque
    // The day part is 10 + i % 20 (10 to 29), and the time part is i % 240000 zero-padded to six
    // digits by dropping the leading 1. For i = 4 that gives day 14 and time "000004".
    const std::string date = "202611" + std::to_string(10 + i % 20) +
                             std::to_string(1000000 + i % 240000).substr(1);
    const std::string cheque = std::to_string(1000000 + i);
    FloorRow& row = out->row;
    row = FloorRow();
    row.operType = storage::OPER_PAYMENT;
    row.dateTime = date;
    row.chequeId = cheque;
    row.location = "12";
    row.request = R"({"CardNum":"7001","CheckNum":")" + cheque + R"(","Check":)" + lines +
                  R"(,"Transact":{"DateTime":")" + date + R"(","Location":"12"}})";
    row.response =
        R"({"InfoMsg":"","err":"0","errInfo":"","errMsg":"Успешное выполнение операции"})";
    // The payment's key is computed for odd indexes too, where it becomes the commit's parent.
    const std::string payKey = storage::ChequeKey(date.c_str(), cheque.c_str(), row.operType);
    out->key = payKey;
    out->answered = true;
    // An odd index turns the same row into the commit of the payment at index - 1: same date and
    // cheque, an EventKey, and "{}" as the request.
    if (index % 2 == 1) {
      row.operType = storage::OPER_COMMIT;
      row.parentId = payKey;
      row.request = "{}";
      out->key = storage::EventKey(date.c_str(), cheque.c_str(), row.operType);
    }
  });
}

bool ReadLastRow(const std::string& journal, int operType, FloorRow* row) {
  // ifnull turns NULL columns into empty texts, which BindOptional writes back as NULL, so a
  // replayed row keeps the daemon's NULLs.
  const std::vector<Row> rows = Query(
      journal,
      "SELECT ifnull(DateTime,''), ifnull(OrderUUID,''), ifnull(ChequeID,''),"
      " ifnull(ChequeRownum,''), ifnull(ParentID,''), ifnull(Terminal,''),"
      " ifnull(LocationID,''), ifnull(Shift,''), ifnull(ShiftDate,''), Request, Response"
      " FROM ALL_OPERATIONS WHERE OperType=" +
          std::to_string(operType) + " AND Response IS NOT NULL ORDER BY rowid DESC LIMIT 1");
  // Exactly one row of 11 columns is required; when no answered row of that type exists, the
  // function returns false and *row is left untouched.
  if (rows.size() != 1 || rows[0].size() != 11) return false;
  const Row& r = rows[0];
  row->operType = operType;
  row->dateTime = r[0];
  row->orderUuid = r[1];
  row->chequeId = r[2];
  row->chequeRownum = r[3];
  row->parentId = r[4];
  row->terminal = r[5];
  row->location = r[6];
  row->shift = r[7];
  row->shiftDate = r[8];
  row->request = r[9];
  row->response = r[10];
  return true;
}

std::string RandomUuid(std::mt19937_64& bits) {
  char text[40];
  // Two 64-bit draws give the 128 bits: the first supplies the 8-4-4 groups and the second the
  // last 4 and 12 hex digits. No version or variant bits are set.
  const unsigned long long a = bits(), b = bits();
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", a >> 32,
                (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48, b & 0xFFFFFFFFFFFFULL);
  return text;
}

}  // namespace bench
