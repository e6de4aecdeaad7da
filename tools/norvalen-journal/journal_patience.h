// Patience with the daemon's writes. A journal in SQLite's default journal
// mode lets no reader in while a write commits, and the daemon may write
// one operation after another, each commit waiting for the disk. The tool
// gives way: each attempt waits only kBusyWaitMs for a lock (SQLite's busy
// timeout), and an attempt refused as busy is made again after a pause, so
// that the daemon's next write finds the journal free in between, until the
// patience (--wait, kDefaultWaitSeconds) has passed. The daemon itself
// waits up to 5 seconds for the tool, which holds a lock only for one page
// or one batch.
//
// A wait is never silent: once an attempt has been kept out for
// kQuietWaitMs, one line on standard error says that the journal is held
// and how long the tool waits (once per run).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_PATIENCE_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_PATIENCE_H_

#include <functional>

namespace journal {

constexpr int kBusyWaitMs = 500;
constexpr int kBusyPauseMs = 10;
constexpr int kQuietWaitMs = 1000;
constexpr int kDefaultWaitSeconds = 60;
// The most --wait takes: an hour.
constexpr int kMaxWaitSeconds = 3600;

// True for SQLite's result codes of a lock held elsewhere.
bool IsBusy(int rc);

class Patience {
 public:
  explicit Patience(int waitSeconds = kDefaultWaitSeconds) : waitSeconds_(waitSeconds) {}

  int waitSeconds() const { return waitSeconds_; }

  // Runs `attempt` (which returns SQLite's result code and undoes its own
  // partial effects when it fails) until it returns anything but SQLITE_BUSY
  // or SQLITE_LOCKED, or the patience has run out; the last code.
  int retryWhileBusy(const std::function<int()>& attempt);

 private:
  int waitSeconds_;
  bool told_ = false;
};

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_PATIENCE_H_
