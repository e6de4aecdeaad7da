// AttemptBudget: how often one operation may try the centre, and the one
// place that says so. It counts in the call context's own fields
// (WS_ctx::attempt, retries, max_attempts), which the context's function
// set (wsctx_reset_counter, wsctx_more_attempts, wsctx_outof_retries)
// reaches through it too.
//
// The rule:
//  - A series starts at reset(): nothing spent, "RetryCount" (max_attempts)
//    as the limit.
//  - Every wsctx_run counts one attempt (take) and sends only while the
//    count stays below the limit, so a series sends limit - 1 requests. A
//    limit of 1 ("try once") would send none and is counted as 2: every
//    series sends at least one request. A call that finds no URL ends the
//    series at once (close).
//  - Two loops spend one series, the operation's, on its private context:
//      the proxy's loop (ProxyInterfaces::postRequest) sends the same body
//      again while attempts are left and no answer came, that is after a
//      failed transfer (transferAgain);
//      the operation's loop around it runs the whole operation again, with
//      a new message set and a pause of a second, after a round that
//      failed, spent an attempt and left some (roundAgain). Since the
//      proxy's loop spends the budget on failed transfers, such a round is
//      one whose answer came but could not be read (empty, or not the JSON
//      the command expects).
//  - Inside one transfer libcurl never sends the body twice on its own: it
//    may rewind it for a redirection only (ws_link.h).
#ifndef NORVALEN_INTERFACE_ATTEMPT_BUDGET_H_
#define NORVALEN_INTERFACE_ATTEMPT_BUDGET_H_

struct WS_ctx;

class AttemptBudget {
 public:
  // A view of `ctx`'s budget; a null context has none left.
  explicit AttemptBudget(WS_ctx* ctx) : ctx_(ctx) {}

  // A new series.
  void reset();
  // Whether another attempt may start.
  bool left() const { return LeftIn(ctx_); }
  static bool LeftIn(const WS_ctx* ctx);
  // Attempts counted since the reset, and the limit; -1 without a context.
  int spent() const;
  int limit() const;

  // wsctx_run's count: one more attempt; true when it may send.
  bool take();
  // Counts an attempt that cannot send (an unusable context).
  void count();
  // The attempts still allowed, brought up to date (wsctx_more_attempts).
  int refresh();
  // No URL: nothing more is sent until the next reset.
  void close();

  // The proxy's loop: send the body (again) after a transfer that ended
  // with `lastCode` (any code other than those of base/reply_codes.h that
  // end it, before the first).
  bool transferAgain(int lastCode) const;
  // The runner's loop: another round after one that began with
  // `spentBefore` attempts spent and did not succeed.
  bool roundAgain(int spentBefore) const;

 private:
  WS_ctx* ctx_;
};

#endif  // NORVALEN_INTERFACE_ATTEMPT_BUDGET_H_
