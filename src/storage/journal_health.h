// The journal's health as a payment would meet it now, and what it holds
// that still needs someone: what the daemon publishes for the monitoring
// check (norvalen-pos --check), which cannot read the journal itself.
//
// The examination opens the journal on a connection of its own and makes
// the first step of every journal write: it takes the write lock, waiting
// for it as long as a payment's write waits (kBusyTimeoutMs), and has
// SQLite create and fill the rollback file beside the journal, then rolls
// back (TavrelDb::ProbeWrite). A lock that another program holds past that
// wait, a directory that takes no new file (read-only, immutable) and a
// full file system fail it as they fail a payment, which is then refused
// with "-4". A reader would see only the first of these.
#ifndef NORVALEN_STORAGE_JOURNAL_HEALTH_H_
#define NORVALEN_STORAGE_JOURNAL_HEALTH_H_

#include <string>

#include <json/json.h>

namespace storage {

struct JournalHealth {
  long long checkedAtMs = 0;  // wall-clock time the examination began, ms since 1970
  bool writable = false;      // a payment's row would be written now
  bool busy = false;          // another program held a lock: not a verdict yet (not published)
  std::string refusal;        // why it would not, in the daemon's words
  // -1 where the journal could not be read, or was not counted.
  long long pending = -1;     // TavrelDb::CountPending
  long long unsettled = -1;   // TavrelDb::CountUnanswered
  long long journalBytes = -1;
  // Of the journal's file system, as the daemon's user may use it.
  long long freeBytes = -1;
  long long totalBytes = -1;
};

// Examines the journal at `path`; never creates one. Only while no other
// connection of the process is in a transaction on it: the examination
// opens and closes the file, and a close drops every lock the process holds
// on the file. The probe and the sizes take milliseconds; the counts read
// the whole journal (a third of a second for a million rows), so they are
// taken only `withCounts` and are -1 otherwise. It never waits for a lock
// that another program holds: it gives up at once with `busy` set, and the
// caller tries again without holding anything meanwhile (a payment waits
// kBusyTimeoutMs for such a lock; the caller's tries span as long).
JournalHealth ExamineJournal(const std::string& path, bool withCounts);

// The object of the status file, and back. FromJson is false for an object
// that is not one (a member missing or of another kind).
Json::Value JournalHealthToJson(const JournalHealth& health);
bool JournalHealthFromJson(const Json::Value& value, JournalHealth* health);

}  // namespace storage

#endif  // NORVALEN_STORAGE_JOURNAL_HEALTH_H_
