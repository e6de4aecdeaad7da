/*
 * Implements the statement owner and a helper that reads one integer, each call forwarding to the
 * SQLite C API on the held handle. prepare and finalize release any earlier handle first.
 */
#include "storage/sqlite_handles.h"

namespace storage {

// sqlite3_finalize does nothing for a null handle, so an empty statement needs no check.
Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::finalize() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

int Statement::prepare(sqlite3* db, const std::string& sql) {
  // Releasing first lets one Statement be reused for different SQL.
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  return rc;
}

int Statement::bindNull(const char* name) {
  // SQLite looks names up with their prefix, so `name` must include it, as in ":id".
  int index = sqlite3_bind_parameter_index(stmt_, name);
  return index == 0 ? SQLITE_OK : sqlite3_bind_null(stmt_, index);
}

int Statement::bindInt(const char* name, long long value) {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  return index == 0 ? SQLITE_OK : sqlite3_bind_int64(stmt_, index, value);
}

int Statement::bindText(const char* name, const std::string& value) {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0) return SQLITE_OK;
  // SQLITE_TRANSIENT makes SQLite copy the bytes now; passing the size keeps texts with zero bytes
  // whole.
  return sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                           SQLITE_TRANSIENT);
}

int Statement::step() { return sqlite3_step(stmt_); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Every parameter goes back to NULL, so one not bound on the next run is NULL rather than its
  // old value.
  sqlite3_clear_bindings(stmt_);
}

long long Statement::columnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

const char* Statement::columnText(int column) const {
  // The pointer stays valid only until this statement's next step, reset or finalize.
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
}

bool Statement::columnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int QueryInt(sqlite3* db, const std::string& sql, long long* value) {
  Statement stmt;
  int rc = stmt.prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  rc = stmt.step();
  // Only the first row is read; the destructor finalizes the statement on every return.
  if (rc != SQLITE_ROW) return rc;
  *value = stmt.columnInt(0);
  return SQLITE_OK;
}

}  // namespace storage
