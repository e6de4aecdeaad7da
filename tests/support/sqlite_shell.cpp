/*
 * Wraps one SQLite connection, opened without the create flag and with a busy timeout, for running
 * statements and single-number queries.
 */
#include "support/sqlite_shell.h"

#include <sqlite3.h>

SqliteShell::SqliteShell(const std::string& path, std::chrono::milliseconds busyWait) {
  sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db_, static_cast<int>(busyWait.count()));
}

SqliteShell::~SqliteShell() { sqlite3_close(db_); }

bool SqliteShell::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

long SqliteShell::number(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  long n = -1;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    n = static_cast<long>(sqlite3_column_int64(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return n;
}

// db_ stays null only when SQLite could not allocate a handle, which this reports as out of
// memory.
std::string SqliteShell::error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }
