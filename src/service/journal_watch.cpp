#include "service/journal_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "service/server.h"
#include "storage/journal_health.h"
#include "storage/json_file.h"
#include "storage/tavrel_db.h"

namespace {

constexpr std::chrono::seconds kExaminePeriod(60);
// The counts read the whole journal under the operation lock (a third of a
// second for a million rows). A journal that counts quickly is counted at
// every examination; one that takes longer only this often, so that a POS
// that sends Connect before each cheque does not wait for them; the
// examinations between carry the last counts.
constexpr std::chrono::minutes kCountPeriod(10);
constexpr std::chrono::milliseconds kQuickCount(50);
// A payment waits this long for a lock another program holds.
constexpr std::chrono::milliseconds kJournalWait(storage::kBusyTimeoutMs);
constexpr std::chrono::milliseconds kRetryPause(100);
// Counts and sizes only: the monitoring user reads it.
constexpr mode_t kStatusFileMode = 0644;

// The one watch of the process: the journal and the status file belong to
// the process, as the runner does.
struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  bool started = false;
  bool asked = true;  // the first examination begins at once
  std::string journalPath;
  std::string statusPath;
};

// Never destroyed: the thread may still wait on it while the process ends.
Watch& TheWatch() {
  static Watch* const watch = new Watch;
  return *watch;
}

void Publish(const std::string& statusPath, const storage::JournalHealth& health,
             bool* lastFailed) {
  std::string error;
  const int rc = storage::WriteJsonFile(statusPath, storage::JournalHealthToJson(health),
                                        kStatusFileMode, storage::FileMode::kExact, &error);
  if (rc != 0 && !*lastFailed) {
    log_both("Файл состояния журнала для проверки мониторинга не записан : " + error, !detach);
  } else if (rc == 0 && *lastFailed) {
    log("Файл состояния журнала для проверки мониторинга снова записывается : " + statusPath, 0,
        !detach);
  }
  *lastFailed = rc != 0;
}

void RunWatch() {
  Watch& watch = TheWatch();
  bool lastFailed = false;
  using Clock = std::chrono::steady_clock;
  bool counted = false;
  Clock::time_point countedAt;
  Clock::duration countTook{};
  long long pending = -1, unsettled = -1;
  std::unique_lock<std::mutex> hold(watch.mutex);
  while (force_exit == 0) {
    watch.wake.wait_for(hold, kExaminePeriod, [&] { return watch.asked || force_exit != 0; });
    if (force_exit != 0) break;
    watch.asked = false;
    const std::string journalPath = watch.journalPath;
    const std::string statusPath = watch.statusPath;
    hold.unlock();
    storage::JournalHealth health;
    const Clock::time_point first = Clock::now();
    for (;;) {
      {
        // Between two operations, as a payment meets the journal. And never
        // in the middle of one: the examination opens and closes the journal
        // file, and closing any descriptor of a file drops every lock the
        // process holds on it, the runner's connection's included.
        std::lock_guard<std::mutex> operations(lock_conns);
        if (force_exit != 0) return;
        const Clock::time_point began = Clock::now();
        const bool withCounts =
            !counted || countTook < kQuickCount || began - countedAt >= kCountPeriod;
        health = storage::ExamineJournal(journalPath, withCounts);
        if (withCounts && !health.busy) {
          counted = true;
          countedAt = began;
          countTook = Clock::now() - began;
          pending = health.pending;
          unsettled = health.unsettled;
        } else if (!withCounts) {
          health.pending = pending;
          health.unsettled = unsettled;
        }
      }
      // Another program holds the journal: tried again, with the operation
      // lock free meanwhile, for as long as a payment would wait for it.
      // POS commands go on between the tries; only a payment would wait.
      if (!health.busy || Clock::now() - first >= kJournalWait) break;
      std::this_thread::sleep_for(kRetryPause);
    }
    Publish(statusPath, health, &lastFailed);
    hold.lock();
  }
}

}  // namespace

bool startJournalWatch(const std::string& journalPath, const std::string& statusPath) {
  Watch& watch = TheWatch();
  {
    std::lock_guard<std::mutex> hold(watch.mutex);
    watch.journalPath = journalPath;
    watch.statusPath = statusPath;
  }
  try {
    std::thread(RunWatch).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::lock_guard<std::mutex> hold(watch.mutex);
  watch.started = true;
  return true;
}

void askJournalWatch() {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> hold(watch.mutex);
  if (!watch.started) return;
  watch.asked = true;
  watch.wake.notify_one();
}
