/*
 * Repeats a SQLite attempt while it reports a lock held elsewhere, pausing between tries until
 * --wait seconds have passed, and notes a long wait once on standard error.
 */
#include "journal_patience.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "journal_options.h"

namespace journal {

bool IsBusy(int rc) {
  // An extended result code keeps its primary code in the low byte, so the extended busy and
  // locked codes count as busy too.
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int Patience::retryWhileBusy(const std::function<int()>& attempt) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(waitSeconds_);
  for (;;) {
    const int rc = attempt();
    if (!IsBusy(rc)) return rc;
    const auto now = std::chrono::steady_clock::now();
    // The deadline is checked only after a refused attempt, so even a wait of zero makes one
    // attempt.
    if (now >= deadline) return rc;
    // told_ belongs to the Patience object, so the note appears once however many calls retry
    // through it.
    if (!told_ && now - started >= std::chrono::milliseconds(kQuietWaitMs)) {
      told_ = true;
      Complain("журнал занят другой программой : жду его не дольше " +
               std::to_string(waitSeconds_) + " с");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
  }
}

}  // namespace journal
