// Patience with the daemon's writes. A journal in SQLite's default journal
// mode lets no reader in while a write commits, and the daemon may write
// one operation after another, each commit waiting for the disk. The tool
// gives way: each attempt waits only kBusyWaitMs for a lock (SQLite's busy
// timeout), and an attempt refused as busy is made again after a pause, so
// that the daemon's next write finds the journal free in between, until
// kBusyPatienceMs have passed. The daemon itself waits up to 5 seconds for
// the tool, which holds a lock only for one page or one batch.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_PATIENCE_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_PATIENCE_H_

#include <functional>

namespace journal {

constexpr int kBusyWaitMs = 500;
constexpr int kBusyPauseMs = 10;
constexpr int kBusyPatienceMs = 60000;

// Runs `attempt` (which returns SQLite's result code and undoes its own
// partial effects when it fails) until it returns anything but SQLITE_BUSY
// or SQLITE_LOCKED, or the patience has run out; the last code.
int RetryWhileBusy(const std::function<int()>& attempt);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_PATIENCE_H_
