#include "storage/journal_check.h"

#include <cstring>
#include <string>
#include <vector>

#include "storage/schema.h"
#include "storage/sqlite_handles.h"

namespace storage {

namespace {

// The tables that the journal's writes go to (journal_writes.cpp).
const char* const kWrittenTables[] = {"ALL_OPERATIONS", "OFFLINE"};

const char kNotDatabase[] = "файл не является базой данных SQLite";

// The refusal for a failed read of the file: SQLite finds out that a file
// is no database, or a damaged one, only when it reads it.
int ReadFailed(sqlite3* db, int rc, std::string* reason) {
  if (rc == SQLITE_NOTADB) {
    *reason = kNotDatabase;
  } else if (rc == SQLITE_CORRUPT) {
    *reason = std::string("файл повреждён: ") + sqlite3_errmsg(db);
  } else {
    *reason = sqlite3_errmsg(db);
  }
  return rc;
}

// The names of the columns of `table` in the database "main" of `db`, in
// their order; none when there is no such table.
int ColumnsOf(sqlite3* db, const char* table, std::vector<std::string>* names) {
  names->clear();
  Statement stmt;
  int rc = stmt.prepare(db, "SELECT name FROM pragma_table_info(:table, 'main')");
  if (rc == SQLITE_OK) rc = stmt.bindText(":table", table);
  while (rc == SQLITE_OK && (rc = stmt.step()) == SQLITE_ROW) {
    names->push_back(stmt.columnText(0) != nullptr ? stmt.columnText(0) : "");
    rc = SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int IsTable(sqlite3* db, const char* name, bool* table) {
  Statement stmt;
  int rc = stmt.prepare(db,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table'"
                        " AND name = :name COLLATE NOCASE");
  if (rc == SQLITE_OK) rc = stmt.bindText(":name", name);
  if (rc == SQLITE_OK) rc = stmt.step();
  *table = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The journal's schema made in memory: the columns it gives each table are
// read from it, so that they are written down once, in schema.cpp.
int SchemaModel(Connection* model) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  model->reset(raw);
  for (std::size_t i = 0; i < kJournalSchemaSize && rc == SQLITE_OK; ++i) {
    rc = sqlite3_exec(raw, kJournalSchema[i], nullptr, nullptr, nullptr);
  }
  return rc;
}

// Every written table is there, as a table, with the schema's columns.
int CheckTables(sqlite3* db, std::string* reason) {
  Connection model;
  int rc = SchemaModel(&model);
  if (rc != SQLITE_OK) {
    *reason = std::string("схема журнала не создаётся в памяти: ") + sqlite3_errstr(rc);
    return rc;
  }
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  for (const char* table : kWrittenTables) {
    bool isTable = false;
    rc = IsTable(db, table, &isTable);
    if (rc != SQLITE_OK) return ReadFailed(db, rc, reason);
    if (!isTable) {
      *reason = std::string("в базе нет таблицы ") + table;
      return SQLITE_NOTADB;
    }
    if ((rc = ColumnsOf(model.get(), table, &wanted)) != SQLITE_OK) {
      *reason = sqlite3_errmsg(model.get());
      return rc;
    }
    if ((rc = ColumnsOf(db, table, &present)) != SQLITE_OK) return ReadFailed(db, rc, reason);
    for (const std::string& column : wanted) {
      bool found = false;
      for (const std::string& name : present) {
        found = found || sqlite3_stricmp(column.c_str(), name.c_str()) == 0;
      }
      if (!found) {
        *reason = std::string("в таблице ") + table + " нет столбца " + column;
        return SQLITE_NOTADB;
      }
    }
  }
  return SQLITE_OK;
}

unsigned long long BigEndian(const unsigned char* bytes, int count) {
  unsigned long long value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// The length of the file against its header (the database header's layout
// is SQLite's file format, stable since 3.0.0).
int CheckLength(const unsigned char* header, long long size, std::string* reason) {
  const bool wal = header[18] == 2 || header[19] == 2;
  if (wal) return SQLITE_OK;
  unsigned long long pageSize = BigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  // SQLite refuses such a header at the first read (and a file too short to
  // hold one), so this is never reached with a page size it could use.
  if (pageSize < 512) return SQLITE_OK;
  const bool countValid = std::memcmp(header + 24, header + 92, 4) == 0;
  const unsigned long long pages = BigEndian(header + 28, 4);
  const unsigned long long length = static_cast<unsigned long long>(size);
  if (countValid && pages > 0) {
    if (length >= pages * pageSize) return SQLITE_OK;
    *reason = "файл усечён: в нём " + std::to_string(length) + " байт, по заголовку " +
              std::to_string(pages * pageSize);
    return SQLITE_CORRUPT;
  }
  if (length % pageSize == 0) return SQLITE_OK;
  *reason = "файл усечён: в нём " + std::to_string(length) +
            " байт, не целое число страниц по " + std::to_string(pageSize) + " байт";
  return SQLITE_CORRUPT;
}

// The file's size and header, read through SQLite's own handle of it: the
// bytes SQLite sees under the lock it holds. A descriptor of our own would
// have to be closed again, and closing any descriptor of a file drops every
// lock the process holds on it, SQLite's among them.
int ReadHeader(sqlite3* db, unsigned char* header, int headerSize, long long* size,
               std::string* reason) {
  sqlite3_file* file = nullptr;
  int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (rc == SQLITE_OK && (file == nullptr || file->pMethods == nullptr)) rc = SQLITE_CANTOPEN;
  sqlite3_int64 bytes = 0;
  if (rc == SQLITE_OK) rc = file->pMethods->xFileSize(file, &bytes);
  *size = bytes;
  if (rc == SQLITE_OK && bytes >= headerSize) rc = file->pMethods->xRead(file, header, headerSize, 0);
  if (rc != SQLITE_OK) *reason = std::string("заголовок файла не читается: ") + sqlite3_errstr(rc);
  return rc;
}

// The looks, inside the read transaction.
int Inspect(sqlite3* db, bool* empty, std::string* reason) {
  // SQLite reads the file's header only now. It refuses a file shorter than
  // its header says as damaged; the length below says what the damage is.
  std::string damage;
  int rc = SQLITE_OK;
  long long objects = 0;
  rc = QueryInt(db, "SELECT count(*) FROM sqlite_master", &objects);
  if (rc == SQLITE_CORRUPT) ReadFailed(db, rc, &damage);
  if (rc != SQLITE_OK && rc != SQLITE_CORRUPT) return ReadFailed(db, rc, reason);
  unsigned char header[100] = {};
  long long size = 0;
  const int read = ReadHeader(db, header, sizeof header, &size, reason);
  if (read != SQLITE_OK) return read;
  if (size == 0 && objects == 0 && rc == SQLITE_OK) {
    *empty = true;
    return SQLITE_OK;
  }
  const int length = CheckLength(header, size, reason);
  if (length != SQLITE_OK) return length;
  if (rc != SQLITE_OK) {
    *reason = damage;
    return rc;
  }
  return CheckTables(db, reason);
}

}  // namespace

int CheckJournalFile(sqlite3* db, bool* empty, std::string* reason) {
  *empty = false;
  reason->clear();
  int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return ReadFailed(db, rc, reason);
  rc = Inspect(db, empty, reason);
  // A read transaction: ending it gives back the shared lock, nothing else.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace storage
