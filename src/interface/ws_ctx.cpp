/*
 * Implements the context's function set. Almost every accessor goes through usable(), so a null or
 * finished context yields null, 0, -1 or WS_HTTP_UNUSABLE instead of being touched. Only the URL
 * text is owned: it is strdup'd on set and freed on release, destroy, end or destruction, while
 * header, fault, TLS settings, link and report are borrowed pointers that are only copied or
 * dropped. The attempt counters live here but are run by AttemptBudget.
 */
#include "interface/ws_ctx.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "interface/attempt_budget.h"

namespace {

// Non-null and in state 1 or 2: the inverse of wsctx_check_state.
bool usable(const WS_ctx* ctx) { return !wsctx_check_state(ctx); }

void release_endpoint(WS_ctx* ctx) {
  // Nulling after free means a later release or the destructor frees nothing twice.
  std::free(ctx->endpoint);
  ctx->endpoint = nullptr;
}

}  // namespace

// The constructor leaves state 0, so a context made by new alone stays unusable until wsctx_init.
WS_ctx::WS_ctx()
    : state(0),
      status(0),
      error(0),
      attempt(0),
      retries(0),
      send_timeout(0),
      recv_timeout(0),
      connect_timeout(0),
      endpoint(nullptr),
      max_attempts(0),
      header(nullptr),
      fault(nullptr),
      tls(0),
      http_status(0),
      tls_settings(nullptr),
      link(nullptr),
      report(nullptr) {
  buff[0] = '\0';
  tmp_buff[0] = '\0';
}

WS_ctx::~WS_ctx() { std::free(endpoint); }

WS_ctx* wsctx_new() {
  // nothrow new yields null when memory runs out; wsctx_init passes the null through.
  WS_ctx* ctx = new (std::nothrow) WS_ctx();
  return wsctx_init(ctx);
}

WS_ctx* wsctx_init(WS_ctx* ctx) {
  if (ctx == nullptr) return nullptr;
  ctx->state = 1;
  ctx->error = RC_OK;
  ctx->attempt = 0;
  ctx->max_attempts = 3;
  // A fresh series: 3 attempts left, none made.
  ctx->retries = ctx->max_attempts - ctx->attempt;
  ctx->send_timeout = 20;
  ctx->recv_timeout = 20;
  ctx->connect_timeout = 30;
  ctx->header = nullptr;
  ctx->fault = nullptr;
  ctx->buff[0] = '\0';
  ctx->tmp_buff[0] = '\0';
  ctx->http_status = WS_HTTP_NOT_CALLED;
  return ctx;
}

WS_ctx* wsctx_copy(WS_ctx* source) {
  WS_ctx* copy = wsctx_new();
  if (copy == nullptr) return nullptr;
  wsctx_copy_context(copy, source);
  // With a null or unusable source, copy_context changes nothing and the copy keeps wsctx_init's
  // defaults. A non-null source still lends its URL here.
  wsctx_set_endpoint(copy, source != nullptr ? source->endpoint : nullptr);
  return copy;
}

WS_ctx* wsctx_copy_context(WS_ctx* target, const WS_ctx* source) {
  // Copying a context onto itself changes nothing.
  if (target == source) return target;
  if (target == nullptr || !usable(source)) return nullptr;
  // The target keeps its own URL pointer so the source's text is never shared. wsctx_set_endpoint
  // below replaces it with a private copy unless the texts match.
  char* own_endpoint = target->endpoint;
  target->state = 2;
  target->status = source->status;
  target->error = RC_OK;
  // The copy restarts the count (attempt 0) but takes the source's retries and limit as they are.
  target->attempt = 0;
  target->retries = source->retries;
  target->send_timeout = source->send_timeout;
  target->recv_timeout = source->recv_timeout;
  target->connect_timeout = source->connect_timeout;
  target->endpoint = own_endpoint;  // replaced by a private copy just below
  target->max_attempts = source->max_attempts;
  // Header and fault references are not carried over.
  target->header = nullptr;
  target->fault = nullptr;
  std::memcpy(target->buff, source->buff, sizeof target->buff);
  std::memcpy(target->tmp_buff, source->tmp_buff, sizeof target->tmp_buff);
  target->tls = source->tls;
  target->http_status = source->http_status;
  // Borrowed from the runner, which outlives every call: a private copy
  // checks the centre the same way and posts over the same kept connection.
  target->tls_settings = source->tls_settings;
  target->link = source->link;
  target->report = source->report;
  // If strdup fails here, the target is still returned, with its earlier URL and error
  // RC_UNUSABLE.
  wsctx_set_endpoint(target, source->endpoint);
  return target;
}

int wsctx_set_endpoint(WS_ctx* ctx, const char* url) {
  if (ctx == nullptr) return RC_NO_CONTEXT;
  ctx->error = RC_OK;
  if (url == nullptr) {
    release_endpoint(ctx);
    return RC_OK;
  }
  // The same text needs no new allocation.
  if (ctx->endpoint != nullptr && std::strcmp(ctx->endpoint, url) == 0) return RC_OK;
  char* copy = strdup(url);
  if (copy == nullptr) {
    ctx->error = RC_UNUSABLE;
    return RC_UNUSABLE;
  }
  // The old URL is freed only after the copy succeeded, so a failure keeps it.
  std::free(ctx->endpoint);
  ctx->endpoint = copy;
  return RC_OK;
}

const char* wsctx_endpoint(const WS_ctx* ctx) { return ctx != nullptr ? ctx->endpoint : nullptr; }

// These three build a temporary AttemptBudget over ctx; all counting state stays in the context.
void wsctx_reset_counter(WS_ctx* ctx) { AttemptBudget(ctx).reset(); }

int wsctx_more_attempts(WS_ctx* ctx) { return AttemptBudget(ctx).refresh(); }

bool wsctx_outof_retries(const WS_ctx* ctx) { return !AttemptBudget::LeftIn(ctx); }

int wsctx_attempt(const WS_ctx* ctx) { return ctx != nullptr ? ctx->attempt : -1; }

int wsctx_max_attempts(const WS_ctx* ctx) { return ctx != nullptr ? ctx->max_attempts : -1; }

bool wsctx_check_state(const WS_ctx* ctx) {
  return ctx == nullptr || (ctx->state != 1 && ctx->state != 2);
}

int wsctx_error(WS_ctx* ctx, const int* code) {
  if (ctx == nullptr) {
    // Example: wsctx_error(nullptr, 13) returns 13, and wsctx_error(nullptr, 0) returns
    // RC_NO_CONTEXT.
    if (code == nullptr || *code == 0) return RC_NO_CONTEXT;
    return *code;
  }
  // Without a code this only reads the stored error.
  if (code != nullptr) ctx->error = static_cast<uint32_t>(*code);
  return static_cast<int>(ctx->error);
}

// The by-value overload always passes an address, so it always stores.
int wsctx_error(WS_ctx* ctx, int code) { return wsctx_error(ctx, &code); }

int wsctx_http_response_status(WS_ctx* ctx, int status) {
  if (!usable(ctx)) return WS_HTTP_UNUSABLE;
  // The status is stored even when it is not a real HTTP value, and it is returned as given.
  ctx->http_status = static_cast<unsigned>(status);
  return status;
}

int wsctx_http_response(WS_ctx* ctx) {
  return usable(ctx) ? static_cast<int>(ctx->http_status) : WS_HTTP_UNUSABLE;
}

uint32_t wsctx_status(const WS_ctx* ctx) { return ctx != nullptr ? ctx->status : 0; }

int wsctx_state(const WS_ctx* ctx) { return ctx != nullptr ? ctx->state : 0; }

WS_Header* wsctx_header(const WS_ctx* ctx) { return usable(ctx) ? ctx->header : nullptr; }

WS_Fault* wsctx_fault(const WS_ctx* ctx) { return usable(ctx) ? ctx->fault : nullptr; }

void wsctx_set_header(WS_ctx* ctx, WS_Header* header) {
  if (usable(ctx)) ctx->header = header;
}

void wsctx_set_fault(WS_ctx* ctx, WS_Fault* fault) {
  if (usable(ctx)) ctx->fault = fault;
}

int wsctx_faultcode(const WS_ctx* ctx) {
  const WS_Fault* fault = wsctx_fault(ctx);
  return fault != nullptr ? fault->faultcode : 0;
}

const char* wsctx_faultstring(const WS_ctx* ctx) {
  const WS_Fault* fault = wsctx_fault(ctx);
  // An empty fault text is reported as null, not as "".
  if (fault == nullptr || fault->faultstring.empty()) return nullptr;
  return fault->faultstring.c_str();
}

const char* wsctx_buff(const WS_ctx* ctx) { return usable(ctx) ? ctx->buff : nullptr; }

const char* wsctx_tmp_buff(const WS_ctx* ctx) { return usable(ctx) ? ctx->tmp_buff : nullptr; }

void wsctx_clear_buff(WS_ctx* ctx) {
  if (usable(ctx)) ctx->buff[0] = '\0';
}

void wsctx_clear_tmp_buff(WS_ctx* ctx) {
  if (usable(ctx)) ctx->tmp_buff[0] = '\0';
}

// destroy keeps the context usable. wsctx_done below also sets state 0, after which every guarded
// call does nothing.
void wsctx_destroy(WS_ctx* ctx) {
  if (!usable(ctx)) return;
  release_endpoint(ctx);
  ctx->header = nullptr;
  ctx->fault = nullptr;
}

void wsctx_done(WS_ctx* ctx) {
  if (ctx == nullptr) return;
  wsctx_destroy(ctx);
  ctx->state = 0;
}

// Unlike destroy, end clears the error and keeps the header and fault references.
void wsctx_end(WS_ctx* ctx) {
  if (!usable(ctx)) return;
  release_endpoint(ctx);
  ctx->error = RC_OK;
}

// The destructor frees the URL; deleting null does nothing.
void wsctx_free(WS_ctx* ctx) { delete ctx; }
