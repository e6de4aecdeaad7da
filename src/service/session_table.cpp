/*
 * Keeps the open sessions in a vector under one mutex: enter appends an entry stamped now, served
 * restamps it, leave removes it, live counts those not evicted, and evict shuts down the
 * oldest-stamped entry that is neither evicted nor serving.
 */
#include "service/session_table.h"

#include <sys/socket.h>

#include <algorithm>

void SessionTable::enter(int descriptor, uint32_t address) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.push_back(Entry{descriptor, address, Clock::now(), false, false});
}

void SessionTable::leave(int descriptor) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Erases every entry with this descriptor.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [descriptor](const Entry& e) { return e.descriptor == descriptor; }),
                 entries_.end());
}

void SessionTable::served(int descriptor, bool serving) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  for (Entry& e : entries_) {
    if (e.descriptor != descriptor) continue;
    e.lastRequest = now;
    e.serving = serving;
  }
}

std::size_t SessionTable::live() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.evicted; }));
}

bool SessionTable::evict(uint32_t* address) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* idlest = nullptr;
  for (Entry& e : entries_) {
    // An evicted entry stays until its thread calls leave, so it is skipped here and is never
    // chosen twice.
    if (e.evicted || e.serving) continue;
    // Strict < keeps the earlier entry among equal stamps.
    if (idlest == nullptr || e.lastRequest < idlest->lastRequest) idlest = &e;
  }
  if (idlest == nullptr) return false;
  idlest->evicted = true;
  // The descriptor is still open: its session leaves the table before it
  // closes it, and cannot while this lock is held.
  ::shutdown(idlest->descriptor, SHUT_RDWR);
  *address = idlest->address;
  return true;
}
