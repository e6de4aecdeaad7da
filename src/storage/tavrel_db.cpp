#include "storage/tavrel_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/journal_check.h"
#include "storage/schema.h"
#include "util/text_field.h"

namespace storage {

namespace {

// lstat, so that a dangling symbolic link counts as a name that was there.
bool NameExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Why the system refuses the journal's file: the errno of opening it as
// SQLite asks to (read-write, and created when `create`), done directly.
// SQLite's own record (sqlite3_system_errno of `db`) belongs to its last
// attempt: after a refused read-write open it tries reading alone, which for
// a file that could not be created says "no such file" whatever the reason
// was. Its record counts only when the direct open succeeds. A file this
// makes is removed by initDb with the one SQLite may have left.
int SystemReason(const std::string& path, bool create, sqlite3* db) {
  const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0640);
  if (fd < 0) return errno;
  ::close(fd);
  return db != nullptr ? sqlite3_system_errno(db) : 0;
}

}  // namespace

int callback(void* /*context*/, int columnCount, char** values, char** names) {
  for (int i = 0; i < columnCount; ++i) {
    std::printf("%s = %s\n", names[i], values[i] != nullptr ? values[i] : "NULL");
  }
  return 0;
}

TavrelDb::TavrelDb() : lastResult_(SQLITE_EMPTY) {}

TavrelDb::TavrelDb(const char* path) : TavrelDb() { setDBPath(path); }

TavrelDb::~TavrelDb() {
  close();
  path_.clear();
}

void TavrelDb::setDBPath(const char* path) {
  if (path == nullptr) {
    path_.clear();
  } else {
    path_.assign(path);
  }
}

const char* TavrelDb::getDBPath() const { return TextOrNull(path_); }

bool TavrelDb::dbExists(const char* path) {
  if (path == nullptr) return false;
  // Non-blocking, so that a FIFO under the journal's name cannot hang start-up.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void TavrelDb::forgetFailure() {
  systemErrno_ = 0;
  refusal_.clear();
}

int TavrelDb::connect(int flags, int busyWaitMs) {
  forgetFailure();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
  Connection db(raw);  // SQLite may hand out a handle even when it fails
  // When the file or its file system refuses writes SQLite quietly opens the
  // journal for reading alone; every operation's row would then be refused.
  // Better that the start stops and says why.
  if (rc == SQLITE_OK && sqlite3_db_readonly(raw, "main") == 1) rc = SQLITE_READONLY;
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(raw, busyWaitMs);
  lastResult_ = rc;
  if (rc == SQLITE_OK) {
    connection_ = std::move(db);
  } else {
    systemErrno_ = SystemReason(path_, (flags & SQLITE_OPEN_CREATE) != 0, raw);
  }
  return rc;
}

int TavrelDb::initDb() {
  forgetFailure();
  if (connection_) return lastResult_ = SQLITE_BUSY;
  if (path_.empty()) return lastResult_ = SQLITE_NOTFOUND;
  if (dbExists(path_.c_str())) return lastResult_ = SQLITE_BUSY;

  // A name that exists but cannot be read (a journal of another user, say)
  // is not ours to remove when the create fails.
  const bool existedBefore = NameExists(path_);
  int rc = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (rc != SQLITE_OK) {
    if (!existedBefore) std::remove(path_.c_str());
    return rc;
  }
  return createSchema(existedBefore);
}

int TavrelDb::createSchema(bool fileExistedBefore) {
  for (std::size_t i = 0; i < kJournalSchemaSize; ++i) {
    char* message = nullptr;
    int rc = sqlite3_exec(connection_.get(), kJournalSchema[i], callback, nullptr, &message);
    lastMessage_.reset(message);
    lastResult_ = rc;
    if (rc != SQLITE_OK) {
      std::string line = "Create DataBase Error: ";
      line += sqlite3_errmsg(connection_.get());
      line += '\n';
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      lastMessage_.reset();
      disconnect();
      // A half-made journal would be opened as it is at the next start.
      if (!fileExistedBefore) std::remove(path_.c_str());
      return rc;
    }
  }
  return lastResult_;
}

int TavrelDb::open() { return openWaiting(kBusyTimeoutMs); }

int TavrelDb::openWaiting(int busyWaitMs) {
  forgetFailure();
  if (connection_) return lastResult_ = SQLITE_BUSY;
  if (path_.empty()) return lastResult_ = SQLITE_NOTFOUND;
  if (!dbExists(path_.c_str())) return lastResult_ = SQLITE_NOTFOUND;
  const int rc = connect(SQLITE_OPEN_READWRITE, busyWaitMs);
  return rc == SQLITE_OK ? checkFile() : rc;
}

int TavrelDb::checkFile() {
  bool empty = false;
  const int rc = CheckJournalFile(connection_.get(), &empty, &refusal_);
  if (rc == SQLITE_OK && empty) return createSchema(/*fileExistedBefore=*/true);
  if (rc != SQLITE_OK) disconnect();
  return lastResult_ = rc;
}

int TavrelDb::reopen(const char* path) {
  if (path == nullptr) {
    forgetFailure();
    return lastResult_ = SQLITE_NOTFOUND;
  }
  close();
  setDBPath(path);
  return dbExists(path) ? open() : initDb();
}

void TavrelDb::disconnect() {
  for (Statement& stmt : statements_) stmt.finalize();
  connection_.reset();
}

int TavrelDb::close() {
  disconnect();
  moved_ = false;
  lastMessage_.reset();
  return 0;
}

int TavrelDb::err() const { return lastResult_; }

const char* TavrelDb::errMsg() const { return sqlite3_errstr(lastResult_); }

std::string TavrelDb::errText() const {
  if (!refusal_.empty()) return refusal_;
  std::string text = errMsg();
  if (systemErrno_ != 0) text += std::string(" (") + std::strerror(systemErrno_) + ")";
  return text;
}

}  // namespace storage
