/*
 * Runs a detached thread that, once a second, writes the runner's kept replies under the operation
 * lock, and skips the tick when a stop has begun or the lock is busy.
 */
#include "service/reply_writer.h"

#include <pthread.h>
#include <unistd.h>

#include "runner/runner.h"
#include "service/server.h"

namespace {

void* write_kept_replies(void* argument) {
  tavrelRunner* runner = static_cast<tavrelRunner*>(argument);
  while (force_exit == 0) {
    sleep(1);
    if (force_exit != 0 || !runner->hasKeptReplies()) continue;
    // An operation that holds the lock writes them itself before its row.
    if (!lock_conns.try_lock()) continue;
    // Checked again under the lock, since a stop may have begun while it was being taken.
    if (force_exit == 0) runner->writeKeptReplies();
    lock_conns.unlock();
  }
  return nullptr;
}

}  // namespace

bool startReplyWriter(tavrelRunner* runner) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, write_kept_replies, runner) != 0) return false;
  pthread_detach(thread);
  return true;
}
