// wsctx_transfer (ws_transport.h): the one libcurl transfer of wsctx_run,
// alone in this file so that a program may link its own in its place.
#include <curl/curl.h>

#include <string>

#include "interface/ws_ctx.h"
#include "interface/ws_transport.h"

namespace {

// Tells the context's owner what the transfer did (the lines: ws_transport.h).
void report_transfer(const WS_ctx* ctx, const WS_transfer_notes& notes, CURLcode rc) {
  if (ctx->report == nullptr) return;
  for (const WS_redirect& redirect : notes.redirects) {
    ctx->report("Перенаправление процессингом : HTTP " + std::to_string(redirect.status) +
                    " на " + redirect.location,
                false);
  }
  if (rc == CURLE_OK) return;
  std::string text = std::string("Ошибка обмена с процессингом : ") + ctx->buff;
  if (!notes.reason.empty()) text += " : " + notes.reason;
  ctx->report(text, true);
}

}  // namespace

int wsctx_transfer(WS_ctx* ctx, const std::string& url, const std::string& request,
                   std::string* response, long* http_status) {
  CurlGlobal global;
  if (!global.ok()) {
    *http_status = WS_HTTP_UNUSABLE;
    return RC_UNUSABLE;
  }
  // The kept connection when the runner lends one, else a fresh handle
  // for this call alone.
  CurlCallHandle handle(ctx->link);
  if (handle.get() == nullptr) {
    *http_status = WS_HTTP_UNUSABLE;
    return RC_UNUSABLE;
  }
  const WS_post post{ctx->tls_settings, ctx->tls, static_cast<long>(ctx->connect_timeout),
                     static_cast<long>(ctx->send_timeout)};
  WS_transfer_notes notes;
  const CURLcode rc = wspost_perform(handle, url, request, post, response, http_status, &notes);
  if (rc != CURLE_OK) wstransfer_failed(ctx, rc);
  report_transfer(ctx, notes, rc);
  // The handle, then the global state, are released on return; a kept
  // handle keeps its connection for the next call, unless this one failed
  // (then it is dropped: ws_link.h).
  return rc == CURLE_OK ? RC_OK : RC_TRANSFER;
}
