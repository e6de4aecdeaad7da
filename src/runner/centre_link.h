// The centre link as an operation sees it: the shared call context it
// copies for itself, the attempt budget it spends (interface/
// attempt_budget.h), and the link's state that each answer or failure
// leaves behind. Both of the runner's loops, the frame's and the
// connection check's, take their steps from here: the private context,
// the opening of an attempt, the logged post, and the judging of an answer
// or a failure into an Outcome.
#ifndef NORVALEN_RUNNER_CENTRE_LINK_H_
#define NORVALEN_RUNNER_CENTRE_LINK_H_

#include <atomic>
#include <functional>
#include <memory>

#include "interface/attempt_budget.h"
#include "interface/message_base.h"
#include "runner/outcome.h"

struct WS_ctx;

// An operation's private copy of the call context, released at the
// operation's end whatever way it leaves.
struct PrivateContextRelease {
  void operator()(WS_ctx* ctx) const;
};
using PrivateContext = std::unique_ptr<WS_ctx, PrivateContextRelease>;

// What the calls so far say of the link (the runner's isConnected,
// isOnline and NetStatus read it).
struct LinkState {
  bool connected = false;  // some call has been answered
  // The last answered call reported success. Read without the operation
  // lock by every new session for its first log line.
  std::atomic<bool> online{false};
  bool opOffline = false;  // the offline mark of the operation in progress
  // 1 after an answered call; 0 at the start and after a call that ended
  // with -1 or 22.
  std::atomic<int> netStatus{0};
};

class CentreLink {
 public:
  // `shared` is the runner's call context (null before initFramework);
  // `debug` adds the texts sent and received to the log.
  CentreLink(WS_ctx* shared, LinkState& state, bool debug)
      : shared_(shared), state_(state), debug_(debug) {}

  WS_ctx* shared() const { return shared_; }

  // An operation begins: not online, and not marked offline, until its
  // calls say so.
  void operationBegins() {
    state_.opOffline = false;
    state_.online = false;
  }
  bool online() const { return state_.online; }
  // Puts back what an operation that asked nobody found.
  void restoreOnline(bool online) { state_.online = online; }
  // Whether the last call went unanswered (netStatus 0), which marks the
  // next money operation offline.
  bool lastCallUnanswered() const { return state_.netStatus == 0; }
  void markOperation(bool offline) { state_.opOffline = offline; }

  // A copy of the shared context for one operation; null when none can be
  // had.
  PrivateContext privateContext() const;
  // The attempt's number (from 0) after the pause before a repeat and the
  // attempt's log line.
  int beginAttempt(const AttemptBudget& budget) const;
  // `post` with the debug lines of the request sent and the answer.
  int postLogged(const interface::InputInterfaces& in, const interface::OutputInterfaces& out,
                 const char* recvPrefix, const std::function<int()>& post) const;
  // The outcome of an answered call: the centre's code passed on
  // (readCentreCode), the link state set. `check`: the connection check's
  // rules (an answer without a code succeeds, and a success keeps the
  // success text alone).
  Outcome judgeAnswer(const interface::OutputInterfaces& out, WS_ctx* ctx, bool check);
  // The outcome of a failed call; *noLink tells a "no link" failure (-1,
  // 22), which also clears netStatus.
  Outcome judgeFailure(int result, WS_ctx* ctx, bool* noLink);

 private:
  WS_ctx* shared_;
  LinkState& state_;
  bool debug_;
};

#endif  // NORVALEN_RUNNER_CENTRE_LINK_H_
