// SessionTable: the open POS sessions, so that a new connection is always
// admitted. At kMaxSessions the session that has gone longest without a
// complete request makes room: an idle connection, or one that trickles
// bytes of a request it never finishes, cannot keep the POS out. A session
// whose request is being served is never chosen, so no money operation is
// cut off in the middle.
//
// Sessions are known by their descriptor, which stays theirs from enter()
// to leave(): the session leaves before it closes its socket, so that
// evict() never shuts down a descriptor that has been reused. Safe to call
// from several threads.
#ifndef NORVALEN_SERVICE_SESSION_TABLE_H_
#define NORVALEN_SERVICE_SESSION_TABLE_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;

  SessionTable() = default;
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // A new session on `descriptor`, from peer `address`; its last request is
  // taken to have been now.
  void enter(int descriptor, uint32_t address);
  // The session ends; nothing happens for a descriptor not entered.
  void leave(int descriptor);

  // A request of the session is complete and being served (`serving` true),
  // or has been answered (false). Either way it counts as its last request.
  void served(int descriptor, bool serving);

  // Sessions entered and not yet evicted or left.
  std::size_t live() const;

  // Shuts down the connection of the session not being served that has
  // gone longest without a complete request; its thread then reads the end
  // of the stream and ends. False when every session is being served. On
  // success `*address` is the peer address of the session evicted.
  bool evict(uint32_t* address);

 private:
  struct Entry {
    int descriptor;
    uint32_t address;
    Clock::time_point lastRequest;
    bool serving;
    bool evicted;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

#endif  // NORVALEN_SERVICE_SESSION_TABLE_H_
