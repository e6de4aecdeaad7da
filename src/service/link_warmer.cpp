#include "service/link_warmer.h"

#include <pthread.h>

#include "runner/runner.h"
#include "service/server.h"

namespace {

// How long the warmer waits for a change before it looks again; also the
// longest the stop waits for the thread to notice it.
const int kWatchMs = 1000;

void* keep_link(void* argument) {
  LinkKeeper& keeper = static_cast<tavrelRunner*>(argument)->linkKeeper();
  while (force_exit == 0) {
    const LinkKeeper::Task task = keeper.due(kWatchMs);
    if (task == LinkKeeper::kNothing || force_exit != 0) continue;
    // A POS command holds the lock or is about to: it connects itself.
    if (!lock_conns.try_lock()) continue;
    if (force_exit == 0) keeper.run(task, [] { return force_exit != 0; });
    lock_conns.unlock();
  }
  return nullptr;
}

}  // namespace

bool startLinkWarmer(tavrelRunner* runner) {
  if (!runner->linkKeeper().active()) return true;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, keep_link, runner) != 0) return false;
  pthread_detach(thread);
  return true;
}
