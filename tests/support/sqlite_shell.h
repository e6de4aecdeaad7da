// SqliteShell: another program's read-write connection to an existing
// journal, as a support engineer's sqlite3 shell holds it, to run
// statements or hold a lock while the daemon works. Closing it (the
// destructor) rolls back what it left open.
//
//   SqliteShell shell(daemon.journalPath());
//   ASSERT_TRUE(shell.exec("BEGIN EXCLUSIVE")) << shell.error();
//
// Reading rows belongs to sqlite_query.h; this is for writing and locking.
#ifndef NORVALEN_TESTS_SUPPORT_SQLITE_SHELL_H_
#define NORVALEN_TESTS_SUPPORT_SQLITE_SHELL_H_

#include <chrono>
#include <string>

struct sqlite3;

class SqliteShell {
 public:
  // Opens `path` (it must exist; it is not created). A busy journal is
  // waited for up to `busyWait` (the daemon's own writes are short); zero
  // fails at once.
  explicit SqliteShell(const std::string& path,
                       std::chrono::milliseconds busyWait = std::chrono::seconds(2));
  ~SqliteShell();

  SqliteShell(const SqliteShell&) = delete;
  SqliteShell& operator=(const SqliteShell&) = delete;

  // Runs `sql` (one or more statements); false when it fails.
  bool exec(const std::string& sql);
  // The whole number in the first column of the first row of `sql`; -1
  // when it cannot be read.
  long number(const std::string& sql);
  // SQLite's words for the last failure.
  std::string error() const;

 private:
  sqlite3* db_ = nullptr;
};

#endif  // NORVALEN_TESTS_SUPPORT_SQLITE_SHELL_H_
