// The HTTP transport under wsctx_run (declared in ws_ctx.h): one POST
// through libcurl per call, with its own reference to libcurl's global state,
// on the kept connection that the context borrows (WS_ctx::link, see
// ws_link.h) or on a fresh transfer handle whose connection ends with the
// call. The connection phase is limited to `connect_timeout` seconds.
//
// wsctx_run, step by step:
//   unusable context            -> 9,  HTTP 500 (not kept by the context)
//   attempt budget used up      -> 1,  HTTP 405, nothing sent
//   no URL (null or empty)      -> 20, HTTP 503, retries -1, nothing sent
//   HTTP library fails to start -> 9,  HTTP 500
//   transfer fails (code N)     -> 23, HTTP 502, buff "CURL-%05d %s"
//   any response at all         -> 0,  the server's HTTP status
// The response text receives whatever arrived, also after a failure.
//
// Attempts: the one account of how an operation repeats. Both loops run on
// the operation's private context and share its one attempt budget.
//  - The budget: "RetryCount" is the context's `max_attempts`; every
//    wsctx_run counts one attempt (`attempt`, here) and sends only while
//    attempt < max_attempts, so a series sends max_attempts - 1 requests,
//    and at least one (a limit of 1 counts as 2: series_limit, ws_ctx.cpp).
//  - The proxy's loop (ProxyInterfaces::postRequest, proxy.cpp) repeats the
//    transfer of the same body while attempts are left and no answer came
//    (a failed transfer); it stops at once for no URL and for an answer.
//  - The runner's loop (tavrelRunner::runFrame, runner/operation_frame.cpp)
//    repeats the whole operation, with a new message set and a pause of one
//    second, only when an answer came but could not be read and attempts
//    are left; each of its rounds journals under the same row.
// Inside one transfer libcurl never sends the body twice on its own: it may
// rewind it for a redirection only (see ws_link.h).
//
// Bounds, so that no centre can hold a call or the daemon's memory without
// limit: a whole transfer takes at most `send_timeout` seconds (a limit that
// is not positive takes kDefaultTransferSeconds instead of libcurl's "no
// limit"), and an answer longer than kMaxAnswerBytes ends the transfer as a
// failed one (23, libcurl's write error).
#ifndef NORVALEN_INTERFACE_WS_TRANSPORT_H_
#define NORVALEN_INTERFACE_WS_TRANSPORT_H_

#include <cstddef>
#include <string>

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

// The request body as handed to the HTTP library: the next unsent byte and
// the number of bytes left. `start` and `total` let the library rewind the
// body when a redirection asks for it to be sent again; `answered` (the
// centre has begun to answer) tells a redirection from a repeat on a fresh
// connection, which is refused.
struct ws_upload {
  const char* readptr;
  size_t sizeleft;
  const char* start;
  size_t total;
  bool answered;
};

// Appends size * nmemb received bytes to the std::string at `sink`; takes
// nothing (so libcurl ends the transfer) once the text would pass
// kMaxAnswerBytes.
size_t write_callback(char* data, size_t size, size_t nmemb, void* sink);

// Copies min(size * nmemb, bytes left) bytes from the ws_upload at `upload`
// and advances it; 0 when nothing is left.
size_t read_callback(char* dest, size_t size, size_t nmemb, void* upload);

#endif  // NORVALEN_INTERFACE_WS_TRANSPORT_H_
