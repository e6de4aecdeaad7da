/*
 * Builds files that sit under the journal's name but cannot serve as a journal, each paired with
 * the result code TavrelDb::open() should give and the reason text it should report. Each maker
 * writes its file at the given path and returns the expected reason, or "" after recording a gtest
 * failure. Some makers write raw bytes or foreign SQLite schemas. Others first build a real
 * journal through MakeJournal and then alter it with SQL or damage its bytes on disk.
 * ForeignJournals() gathers them into one static table, so that several tests can walk the same
 * cases.
 */
#include "support/foreign_journals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/tavrel_db.h"
#include "support/sqlite_query.h"

namespace {

// The reason expected for files that SQLite itself does not recognise as a database; RandomBytes
// and ShortText share it.
const char kNotDatabase[] = "файл не является базой данных SQLite";

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after close, so a failed final flush also counts as a failed write.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return static_cast<bool>(out);
}

// Runs `sql` on a connection of its own that may create the file.
bool Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // The error is read from the handle before closing, so the failure message names SQLite's own
  // reason, whether opening or running the SQL failed.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ADD_FAILURE() << path << ": " << sql << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

long long FileSize(const std::string& path) {
  struct stat info;
  // Returns -1 when the file cannot be examined.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool CutTo(const std::string& path, long long size) {
  const bool cut = ::truncate(path.c_str(), size) == 0;
  if (!cut) ADD_FAILURE() << "cannot cut " << path;
  return cut;
}

std::string RandomBytes(const std::string& path) {
  // A fixed seed makes the 8192 bytes the same on every run, so a failure can be reproduced.
  std::mt19937 bits(20261211);
  std::string bytes(8192, '\0');
  for (char& byte : bytes) byte = static_cast<char>(bits());
  return WriteBytes(path, bytes) ? kNotDatabase : "";
}

std::string ShortText(const std::string& path) {
  return WriteBytes(path, "tavrel journal\n") ? kNotDatabase : "";
}

std::string OtherDatabase(const std::string& path) {
  // A valid SQLite file with only an unrelated table; the refusal names the first journal table it
  // lacks.
  return Exec(path, "CREATE TABLE other (a)") ? "в базе нет таблицы ALL_OPERATIONS" : "";
}

// The names are there, but ALL_OPERATIONS is a view: nothing can be written
// into it.
std::string ViewInsteadOfTable(const std::string& path) {
  // OFFLINE has its columns, so the only thing wrong is that ALL_OPERATIONS is a view. The
  // expected reason is therefore the same as for a missing table.
  return Exec(path,
              "CREATE TABLE OFFLINE (ID, DateTime, OperType, OrderUUID, ChequeID, ChequeRownum,"
              " ParentID, Terminal, LocationID, Shift, ShiftDate, Request, BatchID);"
              " CREATE VIEW ALL_OPERATIONS AS SELECT * FROM OFFLINE")
             ? "в базе нет таблицы ALL_OPERATIONS"
             : "";
}

// A journal changed by hand: `sql` run on it after it was made.
std::string ChangedJournal(const std::string& path, const char* sql, const char* reason) {
  // && means the change runs only on a journal that was actually made, and the reason is returned
  // only if both steps succeed.
  return MakeJournal(path, 3) && Exec(path, sql) ? reason : "";
}

std::string WithoutOffline(const std::string& path) {
  return ChangedJournal(path, "DROP TABLE OFFLINE", "в базе нет таблицы OFFLINE");
}

std::string WithoutResponse(const std::string& path) {
  return ChangedJournal(path, "ALTER TABLE ALL_OPERATIONS DROP COLUMN Response",
                        "в таблице ALL_OPERATIONS нет столбца Response");
}

std::string WithoutOfflineRequest(const std::string& path) {
  return ChangedJournal(path, "ALTER TABLE OFFLINE DROP COLUMN Request",
                        "в таблице OFFLINE нет столбца Request");
}

// A journal of some pages, and its size.
long long JournalOfSomePages(const std::string& path) {
  // 200 rows of about a kilobyte each; the check makes sure the file spans at least 16 pages of
  // 4096 bytes, so cutting it loses whole pages.
  if (!MakeJournal(path, 200)) return -1;
  const long long size = FileSize(path);
  if (size < 16 * 4096) ADD_FAILURE() << path << " has only " << size << " bytes";
  return size;
}

// Cut in half: its header still counts the pages it had.
std::string CutInHalf(const std::string& path) {
  const long long whole = JournalOfSomePages(path);
  // For example, a 409600-byte journal is cut to 204800, and the reason names both sizes.
  if (whole < 0 || !CutTo(path, whole / 2)) return "";
  return "файл усечён: в нём " + std::to_string(whole / 2) + " байт, по заголовку " +
         std::to_string(whole);
}

// As SQLite before 3.7.0 wrote it, its header's page count not to be
// trusted (bytes 92-95 differ from the change counter at 24-27), and cut in
// the middle of a page.
std::string OldFormatCutInHalf(const std::string& path) {
  const long long whole = JournalOfSomePages(path);
  if (whole < 0) return "";
  // The page size is read while the file is still whole, since it is needed for the reason after
  // the cut.
  const std::vector<Row> pageSize = Query(path, "PRAGMA page_size");
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  char counter[4];
  file.seekg(24);
  file.read(counter, sizeof counter);
  // Adding one to the last counter byte is enough to make bytes 92-95 differ from 24-27; it wraps
  // at 0xff but still differs.
  counter[3] = static_cast<char>(counter[3] + 1);
  file.seekp(92);
  file.write(counter, sizeof counter);
  file.close();
  if (!file || pageSize.size() != 1) {
    ADD_FAILURE() << "cannot age the header of " << path;
    return "";
  }
  // Adding 100 to the half puts the end inside a page. With 100 pages of 4096, whole / 2 is
  // 204800, and the cut at 204900 is 100 bytes into page 51.
  const long long cut = whole / 2 + 100;
  if (!CutTo(path, cut)) return "";
  return "файл усечён: в нём " + std::to_string(cut) + " байт, не целое число страниц по " +
         pageSize[0][0] + " байт";
}

// Its list of tables damaged: the page header of the schema's page (right
// after the file header) overwritten.
std::string DamagedSchemaPage(const std::string& path) {
  if (!MakeJournal(path, 3)) return "";
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  // Offset 100 is where page 1's b-tree page header begins, after SQLite's 100-byte file header.
  // Eight 0xff bytes make it unreadable.
  file.seekp(100);
  file.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  file.close();
  if (!file) {
    ADD_FAILURE() << "cannot damage " << path;
    return "";
  }
  return "файл повреждён: database disk image is malformed";
}

}  // namespace

bool MakeJournal(const std::string& path, int rows) {
  {
    storage::TavrelDb journal(path.c_str());
    if (journal.initDb() != 0) {
      ADD_FAILURE() << "cannot create the journal " << path << ": " << journal.errText();
      return false;
    }
  }
  // In one statement: the rows of the PayBonus operations of a day, each
  // with a cheque of ten lines, answered.
  const std::string line = R"({"art":"4601","cnt":"3","price":"110.00","base_price":"120.00",)"
                           R"("points":"30","flag":0,"name":"Молоко 3,2% 1 л"})";
  std::string cheque;
  // Ten identical cheque lines, joined by commas into one JSON array body.
  for (int i = 0; i < 10; ++i) cheque += (i > 0 ? "," : "") + line;
  // The recursive CTE numbers rows 1 to `rows`, and a single INSERT writes them all. With rows 3,
  // the IDs end in "#1#3", "#2#3" and "#3#3", each with ChequeID and CheckNum equal to its number.
  return Exec(path,
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(rows) +
                  ") INSERT INTO ALL_OPERATIONS (ID, DateTime, OperType, ChequeID, LocationID,"
                  " Request, Response, ErrorCode, Offline)"
                  " SELECT '20261211100000#' || i || '#3', '20261211100000', 3, i, '12',"
                  " '{\"PayBonus\":{\"CardNum\":\"7001\",\"CheckNum\":\"' || i || '\",\"Check\":[" +
                  cheque +
                  "]}}', '{\"err\":\"0\",\"errMsg\":\"Успешное выполнение операции\"}', 0, 0"
                  " FROM n");
}

const std::vector<ForeignJournal>& ForeignJournals() {
  // Built once on first call. The seven schema and format cases expect SQLITE_NOTADB, and the
  // three damaged real journals expect SQLITE_CORRUPT.
  static const std::vector<ForeignJournal> kFiles = {
      {"random bytes", SQLITE_NOTADB, RandomBytes},
      {"a short text", SQLITE_NOTADB, ShortText},
      {"a database of something else", SQLITE_NOTADB, OtherDatabase},
      {"a view named ALL_OPERATIONS", SQLITE_NOTADB, ViewInsteadOfTable},
      {"a journal without OFFLINE", SQLITE_NOTADB, WithoutOffline},
      {"ALL_OPERATIONS without Response", SQLITE_NOTADB, WithoutResponse},
      {"OFFLINE without Request", SQLITE_NOTADB, WithoutOfflineRequest},
      {"a journal cut in half", SQLITE_CORRUPT, CutInHalf},
      {"an old-format journal cut mid-page", SQLITE_CORRUPT, OldFormatCutInHalf},
      {"a journal with its schema page damaged", SQLITE_CORRUPT, DamagedSchemaPage},
  };
  return kFiles;
}
