// The HTTP transport under wsctx_run (declared in ws_ctx.h): one POST
// through libcurl per call, with its own reference to libcurl's global state,
// on the kept connection that the context borrows (WS_ctx::link, see
// ws_link.h) or on a fresh transfer handle whose connection ends with the
// call. The connection phase is limited to `connect_timeout` seconds.
// The POST itself is wspost_perform below: the one setup of a centre call,
// which the benchmark's floor (bench/floor.h) makes as well, so that the
// floor sends exactly what the daemon sends.
//
// wsctx_run, step by step:
//   unusable context            -> RC_UNUSABLE (9),     HTTP 500 (not kept by the context)
//   attempt budget used up      -> RC_NO_ATTEMPTS (1),  HTTP 405, nothing sent
//   no URL (null or empty)      -> RC_NO_URL (20),      HTTP 503, retries -1, nothing sent
//   HTTP library fails to start -> RC_UNUSABLE (9),     HTTP 500
//   transfer fails (code N)     -> RC_TRANSFER (23),    HTTP 502, buff "CURL-%05d %s"
//   any response at all         -> RC_OK (0),           the server's HTTP status
// The response text receives whatever arrived, also after a failure.
// What the transfer did on the way goes to the context's `report` (the
// runner's logs; ws_ctx.h), when it has one: each redirection followed, in
// the operation log ("Перенаправление процессингом : HTTP 307 на <Location>"),
// and a failure, in both logs, with libcurl's own account of it (its error
// buffer: the certificate expired, the host name did not match, ...):
// "Ошибка обмена с процессингом : CURL-%05d %s : <reason>". The reason is
// for the operator only; the reply's "errInfo" is `buff`, as above.
//
// Attempts: wsctx_run counts one against the context's budget and sends
// only while the budget allows (attempt_budget.h, the rule of how an
// operation repeats).
// Inside one transfer libcurl never sends the body twice on its own: it may
// rewind it for a redirection only (see ws_link.h). A failed transfer ends
// its kept connection and handle (ws_link.h), so the next call, in the same
// series or the next operation, starts clean.
//
// Bounds, so that no centre can hold a call or the daemon's memory without
// limit: a whole transfer takes at most `send_timeout` seconds (a limit that
// is not positive takes kDefaultTransferSeconds instead of libcurl's "no
// limit"), and an answer longer than kMaxAnswerBytes ends the transfer as a
// failed one (RC_TRANSFER, with libcurl's write error).
#ifndef NORVALEN_INTERFACE_WS_TRANSPORT_H_
#define NORVALEN_INTERFACE_WS_TRANSPORT_H_

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

struct WS_ctx;
class WS_link;
struct WS_tls;

const int kDefaultTransferSeconds = 10;
const size_t kMaxAnswerBytes = 8u << 20;

// A reference to libcurl's global state: taken when created (started on
// the first one), given back when destroyed (ended with the last one).
// Every call takes one of its own. The daemon also holds one from before its
// first centre call to its end, so that a call's own is only a count instead
// of building libcurl's state up and tearing it down again each time. Not
// safe in two threads at once: calls hold the process-wide operation lock,
// and the daemon's own is made before any session starts.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The transfer handle of one centre call: with a WS_link its kept handle,
// the options reset for this call (see ws_link.h); without one a fresh
// handle that ends with this record, and its connection with it.
class CurlCallHandle {
 public:
  explicit CurlCallHandle(WS_link* link);
  ~CurlCallHandle();
  CurlCallHandle(const CurlCallHandle&) = delete;
  CurlCallHandle& operator=(const CurlCallHandle&) = delete;
  // Null when libcurl could not make a handle: then nothing can be sent.
  CURL* get() const { return handle_; }
  bool kept() const { return link_ != nullptr; }
  // The kept connection's link; null for a fresh handle.
  WS_link* link() const { return link_; }
  // Performs the transfer set up on get(): through the link (WS_link::perform)
  // for a kept handle, else as curl_easy_perform.
  CURLcode perform();
  // The transfer failed: a kept handle is dropped with its connection when
  // this record ends (WS_link::drop), instead of being kept for the next
  // call.
  void discard() { discarded_ = true; }

 private:
  CURL* handle_;
  WS_link* link_;
  bool discarded_;
};

// What one transfer did besides its answer, for the logs.
struct WS_redirect {
  long status;           // 301, 302, 303, 307, 308
  std::string location;  // the Location header as the centre sent it
};
struct WS_transfer_notes {
  std::vector<WS_redirect> redirects;  // the redirections followed, in order
  std::string reason;                  // libcurl's error buffer after a failure; may be empty
};

// Everything of one centre POST besides its URL and body: how the centre is
// checked and how long the call may take.
struct WS_post {
  const WS_tls* tls_settings;  // CA, pins, client certificate; or null
  unsigned tls_flag;           // "UseTLS" (WS_ctx::tls), as for wstls_apply
  long connect_seconds;        // connection phase; not positive: libcurl's own
  long transfer_seconds;       // whole transfer; not positive: kDefaultTransferSeconds
};

// The options every request to the centre sets, a call or a warm-up
// (ws_warmup.h): `url`, the TLS options of `post` (wstls_apply),
// TCP_NODELAY, the whole-transfer limit of `post`, and the connection
// options of a kept (`link`) or a fresh handle (wslink_options).
void wspost_bounds(CURL* curl, const std::string& url, const WS_post& post, WS_link* link);

// Sets `handle` up for one POST of `body` to `url` and performs it, as
// every centre call is made: the JSON headers, the TLS options of `post`
// (wstls_apply), the body handed over by a read callback that libcurl may
// rewind for a redirection only (ws_link.h), redirections followed (10 at
// most), TCP_NODELAY, the bounds above, and the connection options of a kept
// or a fresh handle (wslink_options). *answer is replaced by what arrived,
// also after a failure. Returns libcurl's code; on CURLE_OK *http_status is
// the server's status, otherwise it is left as it was. `handle.get()` must
// not be null. The header list and the body's cursor end with the call; a
// kept handle keeps its connection after a success and is discarded after a
// failure. `notes`, when not null, is replaced by what the transfer did.
CURLcode wspost_perform(CurlCallHandle& handle, const std::string& url, const std::string& body,
                        const WS_post& post, std::string* answer, long* http_status,
                        WS_transfer_notes* notes);

// Writes the context's `buff` for a transfer that failed with libcurl's
// `rc`: "CURL-%05d %s", the code and libcurl's text for it. That text is the
// reply's "errInfo".
void wstransfer_failed(WS_ctx* ctx, CURLcode rc);

// The transfer of one wsctx_run call whose context, budget and URL have
// passed: the POST through libcurl (wspost_perform on the context's kept or
// a fresh handle, with the context's TLS settings and time limits), what it
// did told to the context's `report`, and on a failure the text of `buff`.
// Returns RC_OK when any response arrived (*http_status is the server's),
// RC_TRANSFER when the transfer failed, RC_UNUSABLE (*http_status
// WS_HTTP_UNUSABLE) when libcurl could not start; *response as for
// wspost_perform, untouched when nothing was started. It is alone in its
// file (ws_transfer.cpp) so that a program can link its own in place of it,
// and nothing else in the library refers to it: the POS-session fuzz target
// answers from memory there (fuzz/centre_standin.h), and every check of
// wsctx_run above it still runs.
int wsctx_transfer(WS_ctx* ctx, const std::string& url, const std::string& request,
                   std::string* response, long* http_status);

#endif  // NORVALEN_INTERFACE_WS_TRANSPORT_H_
