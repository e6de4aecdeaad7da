/*
 * Fills a JournalHealth for the journal at a path and converts it to and from the status file's
 * JSON object. ExamineJournal first measures the file and its file system, then opens the journal,
 * probes a write and, if asked, counts pending and unsettled rows. Any lock held by another
 * program ends it early with busy set. The JSON pair shares one set of member names; busy is never
 * written out.
 */
#include "storage/journal_health.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "storage/json_file.h"
#include "storage/tavrel_db.h"

namespace storage {

namespace {

// Member names of the status object, shared by ToJson and FromJson, so renaming one changes both
// the writer and the reader.
constexpr char kChecked[] = "checked_ms";
constexpr char kWritable[] = "writable";
constexpr char kRefusal[] = "refusal";
constexpr char kPending[] = "pending";
constexpr char kUnsettled[] = "unsettled";
constexpr char kJournalBytes[] = "journal_bytes";
constexpr char kFreeBytes[] = "free_bytes";
constexpr char kTotalBytes[] = "total_bytes";

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A measure whose system call fails stays -1. Free space is f_bavail, the blocks an unprivileged
// user may take, times f_frsize; e.g. 1000 blocks of 4096 bytes give 4096000.
void MeasureSpace(const std::string& path, JournalHealth* health) {
  struct stat file {};
  if (::stat(path.c_str(), &file) == 0) health->journalBytes = file.st_size;
  struct statvfs space {};
  if (::statvfs(DirectoryOf(path).c_str(), &space) == 0) {
    health->freeBytes = static_cast<long long>(space.f_bavail) * space.f_frsize;
    health->totalBytes = static_cast<long long>(space.f_blocks) * space.f_frsize;
  }
}

// A member counts only when it is a 64-bit integer; a missing member reads as null and fails.
bool TakeCount(const Json::Value& value, const char* name, long long* into) {
  const Json::Value& member = value[name];
  if (!member.isInt64()) return false;
  *into = member.asInt64();
  return true;
}

}  // namespace

JournalHealth ExamineJournal(const std::string& path, bool withCounts) {
  JournalHealth health;
  health.checkedAtMs = NowMs();
  // Sizes come before the existence check, so a missing journal still reports its directory's free
  // space.
  MeasureSpace(path, &health);
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    health.refusal = "журнал " + path + " : " + std::strerror(errno);
    return health;
  }
  const auto busy = [](int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; };
  TavrelDb db(path.c_str());
  const int opened = db.openWaiting(0);
  if (opened != SQLITE_OK) {
    health.busy = busy(opened);
    health.refusal = "журнал " + path + " не открывается : " + db.errText();
    return health;
  }
  // A probe refused for a reason other than a lock still goes on to the counts, since reading may
  // succeed where writing fails.
  const int probed = db.ProbeWrite();
  if (probed != SQLITE_OK) {
    health.refusal = "журнал " + path + " не принимает запись : " + db.writeErrMsg();
    health.busy = busy(probed);
    if (health.busy) return health;
  } else {
    health.writable = true;
  }
  if (!withCounts) return health;
  const int pending = db.CountPending(&health.pending);
  const int unsettled = db.CountUnanswered(&health.unsettled);
  // A count that failed is published as -1, the same as one not taken.
  if (pending != SQLITE_OK) health.pending = -1;
  if (unsettled != SQLITE_OK) health.unsettled = -1;
  // Only the counts decide busy here; a busy probe has already returned.
  health.busy = busy(pending) || busy(unsettled);
  return health;
}

Json::Value JournalHealthToJson(const JournalHealth& health) {
  Json::Value value(Json::objectValue);
  value[kChecked] = Json::Int64(health.checkedAtMs);
  value[kWritable] = health.writable;
  value[kRefusal] = health.refusal;
  value[kPending] = Json::Int64(health.pending);
  value[kUnsettled] = Json::Int64(health.unsettled);
  value[kJournalBytes] = Json::Int64(health.journalBytes);
  value[kFreeBytes] = Json::Int64(health.freeBytes);
  value[kTotalBytes] = Json::Int64(health.totalBytes);
  return value;
}

bool JournalHealthFromJson(const Json::Value& value, JournalHealth* health) {
  if (!value.isObject() || !value[kWritable].isBool() || !value[kRefusal].isString()) return false;
  // Filled apart so that *health changes only when every member is valid.
  JournalHealth read;
  read.writable = value[kWritable].asBool();
  read.refusal = value[kRefusal].asString();
  if (!TakeCount(value, kChecked, &read.checkedAtMs) || !TakeCount(value, kPending, &read.pending) ||
      !TakeCount(value, kUnsettled, &read.unsettled) ||
      !TakeCount(value, kJournalBytes, &read.journalBytes) ||
      !TakeCount(value, kFreeBytes, &read.freeBytes) ||
      !TakeCount(value, kTotalBytes, &read.totalBytes)) {
    return false;
  }
  *health = std::move(read);
  return true;
}

}  // namespace storage
