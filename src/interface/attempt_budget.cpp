#include "interface/attempt_budget.h"

#include "base/reply_codes.h"
#include "interface/ws_ctx.h"

namespace {

// The limit a series counts against: 1 is taken as 2 (see the header).
int series_limit(const WS_ctx* ctx) { return ctx->max_attempts == 1 ? 2 : ctx->max_attempts; }

}  // namespace

void AttemptBudget::reset() {
  if (ctx_ == nullptr) return;
  ctx_->attempt = 0;
  ctx_->retries = ctx_->max_attempts;
}

bool AttemptBudget::LeftIn(const WS_ctx* ctx) {
  return ctx != nullptr && ctx->attempt < ctx->max_attempts && ctx->retries > 0;
}

int AttemptBudget::spent() const { return ctx_ != nullptr ? ctx_->attempt : -1; }

int AttemptBudget::limit() const { return ctx_ != nullptr ? ctx_->max_attempts : -1; }

bool AttemptBudget::take() {
  count();
  return refresh() > 0;
}

void AttemptBudget::count() {
  if (ctx_ != nullptr) ctx_->attempt++;
}

int AttemptBudget::refresh() {
  if (ctx_ == nullptr) return -1;
  if (ctx_->retries > 0) ctx_->retries = series_limit(ctx_) - ctx_->attempt;
  return ctx_->retries;
}

void AttemptBudget::close() {
  if (ctx_ != nullptr) ctx_->retries = -1;
}

bool AttemptBudget::transferAgain(int lastCode) const {
  // An answer ends the loop, and so do the codes no repeat can mend: no
  // context, no URL, an empty answer.
  if (lastCode == RC_OK || lastCode == RC_NO_CONTEXT || lastCode == RC_NO_URL ||
      lastCode == RC_EMPTY) {
    return false;
  }
  return left();
}

bool AttemptBudget::roundAgain(int spentBefore) const {
  // A round that spent nothing would repeat for ever.
  return spent() != spentBefore && left();
}
