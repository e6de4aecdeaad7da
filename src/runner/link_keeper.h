// LinkKeeper: the kept connection to the centre between cheques. When the
// centre closes the idle connection (its idle time-out may be as short as
// 5 s), the keeper opens a new one before the next POS command needs it
// (a warm-up: ws_warmup.h), so that the first call of a cheque costs one
// round trip instead of three over HTTPS. And once no POS command has come
// for a while, it closes the connection, so that a closed shop holds none.
//
// The bounds on what the centre carries ("WarmUpInterval", "WarmUpWindow"):
// at most one warm-up per interval, and none later than the window after
// the last POS command. With the defaults (5 s, 600 s), a register warms
// only after the centre has closed its connection: against a centre that
// closes after 5 s, at most 120 warm-ups follow a cheque, 0.2 a second;
// against one that closes after 60 s, 0.017 a second. Ten thousand
// registers, all of them idle within the window at once, cost such a centre
// at most 2 000 (or 167) TCP and TLS handshakes, each with a HEAD request,
// a second: the handshakes the registers' next cheques would have cost
// anyway, moved off the cashier's wait. A centre that closes after 5 s
// chose to pay for handshakes; a longer interval trades cheques that start
// cold for fewer of them. "WarmUp" 0 turns warming off.
//
// Threads: the sessions tell the keeper when a POS command wants the
// operation lock and when it is done (commandBegins, commandEnds); the
// service's link warmer asks due() without the lock, then takes the lock
// and calls run(). A warm-up under way gives up the moment a POS command
// wants the lock, so the command never waits for it: it then connects as
// it would have without warming.
#ifndef NORVALEN_RUNNER_LINK_KEEPER_H_
#define NORVALEN_RUNNER_LINK_KEEPER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include <json/json.h>

#include "interface/ws_transport.h"

class WS_link;

class LinkKeeper {
 public:
  struct Settings {
    bool on = true;                // "WarmUp"
    int intervalSeconds = 5;       // "WarmUpInterval": at most one warm-up per interval
    int windowSeconds = 600;       // "WarmUpWindow": none later than this after a POS command
  };
  // Reads the three keys; a value that cannot be used gives 1 and one
  // Russian line in *problem, and the start stops on it.
  static int readSettings(const Json::Value& conf, Settings* settings, std::string* problem);

  LinkKeeper() = default;
  LinkKeeper(const LinkKeeper&) = delete;
  LinkKeeper& operator=(const LinkKeeper&) = delete;

  // At start, under the lock: the link to keep (null: "KeepAlive" off, and
  // nothing is kept), the centre's URL and how a call to it is checked. The
  // window counts from now, as if a command had just ended.
  void attach(WS_link* link, const std::string& url, const WS_post& post, const Settings& settings);
  // At the end, under the lock: nothing is kept any more.
  void detach();
  // True while there is a link to keep warm.
  bool active() const;

  // A POS command wants the operation lock; a warm-up under way gives up.
  void commandBegins();
  // The command is done with the lock.
  void commandEnds();

  enum Task { kNothing, kWarm, kRelease };
  // Without the lock: what the keeper should do now. Waits up to `waitMs`
  // (for the centre to close an open connection, or for the interval to
  // pass) before it says kNothing, so that a loop around it does not spin.
  Task due(int waitMs);
  // Under the lock: does `task`. `stop` is asked while a warm-up waits for
  // the network; it ends the warm-up when it says yes (the daemon stops).
  void run(Task task, const std::function<bool()>& stop);

 private:
  static long long nowMs();

  // Guards link_ against detach() for due() and commandBegins(), briefly:
  // no wait on the network happens under it. run() and detach() both hold
  // the operation lock, so run() reads link_ once and uses it unguarded.
  mutable std::mutex mutex_;
  WS_link* link_ = nullptr;
  std::string url_;
  WS_post post_{nullptr, 0, 0, 0};
  Settings settings_;
  std::atomic<int> commands_{0};           // POS commands wanting or holding the lock
  std::atomic<long long> lastCommandMs_{0};
  std::atomic<long long> lastWarmUpMs_{0};
  std::atomic<bool> released_{false};      // closed for want of commands
  std::atomic<bool> warming_{false};       // a warm-up is under way
  bool failing_ = false;                   // the last warm-up failed (logged once)
};

#endif  // NORVALEN_RUNNER_LINK_KEEPER_H_
