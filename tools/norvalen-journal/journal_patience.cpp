#include "journal_patience.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace journal {

int RetryWhileBusy(const std::function<int()>& attempt) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyPatienceMs);
  for (;;) {
    const int rc = attempt();
    const int primary = rc & 0xFF;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return rc;
    if (std::chrono::steady_clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
  }
}

}  // namespace journal
