/*
 * Turns the result of a centre call into the runner's Outcome and its connection state.
 * privateContext gives each caller its own copy of the shared context, released through wsctx_done
 * and wsctx_free. beginAttempt pauses and logs before a repeat, and postLogged wraps a post with
 * debug logging. judgeAnswer reads an answer, judgeFailure reads a failed result, and both set
 * online and netStatus; judgeAnswer also sets connected.
 */
#include "runner/centre_link.h"

#include <unistd.h>

#include "base/log.h"
#include "base/reply_codes.h"
#include "interface/ws_ctx.h"
#include "runner/runner_log.h"
#include "util/convert.h"

void PrivateContextRelease::operator()(WS_ctx* ctx) const {
  wsctx_done(ctx);
  wsctx_free(ctx);
}

PrivateContext CentreLink::privateContext() const { return PrivateContext(wsctx_copy(shared_)); }

int CentreLink::beginAttempt(const AttemptBudget& budget) const {
  const int n = budget.spent();
  // Each repeat after the first waits one second; with 2 attempts spent of a limit of 3, the log
  // reads Попытка :[3/3].
  if (n > 0) sleep(1);
  runner_log("Попытка :[" + n2str(n + 1) + "/" + n2str(budget.limit()) + "]");
  return n;
}

int CentreLink::postLogged(const interface::InputInterfaces& in,
                           const interface::OutputInterfaces& out, const char* recvPrefix,
                           const std::function<int()>& post) const {
  if (debug_) runner_log("DEBUG : ON POST SEND => " + withoutLineEnd(in.request_text));
  const int result = post();
  if (debug_) {
    runner_log(recvPrefix + out.response_text);
    runner_log("DEBUG : RETURN RESULT = " + n2str(result));
  }
  return result;
}

Outcome CentreLink::judgeAnswer(const interface::OutputInterfaces& out, WS_ctx* ctx, bool check) {
  // The answer decides: an earlier attempt that failed does not leave the
  // POS believing the operation went offline.
  Outcome outcome = Outcome::Coded(RC_OK, "");
  outcome.errInfo = "";
  outcome.offline = false;
  state_.connected = true;
  state_.online = true;
  state_.netStatus = 1;
  if (!out.err.empty()) {
    // A code too big for a number is still a refusal, and the reply
    // carries its own digits (see readCentreCode).
    std::string centreCode;
    int kind = readCentreCode(out.err, &centreCode);
    // The connection check counts a code without digits as 0.
    if (check && kind == CENTRE_NO_CODE) {
      kind = CENTRE_SUCCESS;
      centreCode = n2str(RC_OK);
    }
    if (kind == CENTRE_SUCCESS) {
      outcome.err = centreCode;
      outcome.errMsg = kSuccessText;
      // For the connection check a success ends here, so the centre's errmsg, buff and message are
      // not copied into the outcome.
      if (check) return outcome;
    } else if (kind == CENTRE_REFUSAL) {
      outcome.err = centreCode;
      // A refusal marks the state offline, while connected stays true because the centre did
      // answer.
      state_.online = false;
      outcome.offline = true;
    }
  }
  if (!out.errmsg.empty()) outcome.errMsg = out.errmsg;
  const char* buff = wsctx_buff(ctx);
  outcome.errInfo = buff ? buff : "";
  if (!out.message.empty()) outcome.infoMsg = out.message;
  return outcome;
}

Outcome CentreLink::judgeFailure(int result, WS_ctx* ctx, bool* noLink) {
  state_.online = false;
  Outcome outcome;
  outcome.result = result;
  outcome.offline = true;
  outcome.err = n2str(result);
  *noLink = result == RC_NO_LINK || result == RC_UNANSWERED;
  if (*noLink) {
    outcome.errMsg = kNoAnswerText;
    state_.netStatus = 0;
  }
  if (const char* buff = wsctx_buff(ctx)) outcome.errInfo = buff;
  return outcome;
}
