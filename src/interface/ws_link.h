// WS_link: the kept connection to the centre. One libcurl transfer handle,
// with its connection, DNS and TLS session caches, lives across calls, so
// that a call on a kept connection costs one round trip instead of the TCP
// and TLS handshakes as well. The runner owns it (when "KeepAlive" is on)
// and lends it to every call context; calls use it only under the
// process-wide operation lock, one at a time. Each call resets the handle's
// options and sets them afresh, so a call is set up exactly as on a fresh
// handle: only the caches carry over. Every transfer on the kept handle runs
// through the link's own libcurl multi handle (perform), so that calls and
// warm-ups (ws_warmup.h) share one connection cache.
//
// How long a kept connection is used, and why:
//  - The centre decides how long an idle connection lives: it closes it
//    when its own idle time-out passes (5 s for some servers, 60 to 75 s for
//    others). The daemon never drops a good connection first, up to a
//    ceiling ("KeepAliveMaxIdle", kLinkDefaultMaxIdleSeconds by default):
//    a connection idle for longer is closed and opened anew rather than
//    trusted. The ceiling is as long as the daemon keeps the connection warm
//    after the last POS command (the runner's warm-up window), since nothing
//    uses a connection after that.
//  - TCP keep-alive probes go out after kLinkKeepIdleSeconds of silence and
//    every kLinkKeepIntervalSeconds after that, so that a router between the
//    register and the centre keeps its mapping for the whole idle time (NAT
//    routers forget a silent connection after a minute or two), and a path
//    that died is found before the connection is used.
//  - A connection the centre (or anything in between) closed while it was
//    idle is seen as closed before the next call and replaced: it costs no
//    attempt. The link tells which sockets it holds (sockets) so
//    that the runner can open a new one before the next call needs it.
//  - A connection that dies after the body may have gone out is a failed
//    transfer, never a silent second POST: libcurl would send the body again
//    on a fresh connection, rewinding it, and for a money operation that
//    second POST would be a duplicate that the journal never saw. The
//    transport lets the body be rewound only for a redirection, that is once
//    the centre has answered (see wspost_perform, ws_transport.h).
//  - A handle whose transfer failed is not used again: it is dropped with
//    its connection and caches, and the next call begins on a new one. A
//    failure can leave the connection half used (a body half sent, an
//    answer half read), and libcurl can carry a failed transfer's state into
//    the next one on the same handle: after a redirection loop it still owes
//    a rewind of the body, which the next call's body refuses (nothing of it
//    has been sent), so that call would fail without reaching the centre.
#ifndef NORVALEN_INTERFACE_WS_LINK_H_
#define NORVALEN_INTERFACE_WS_LINK_H_

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

const long kLinkDefaultMaxIdleSeconds = 600;
const long kLinkKeepIdleSeconds = 15;
const long kLinkKeepIntervalSeconds = 5;

class WS_link {
 public:
  explicit WS_link(long maxIdleSeconds = kLinkDefaultMaxIdleSeconds);
  ~WS_link();
  WS_link(const WS_link&) = delete;
  WS_link& operator=(const WS_link&) = delete;

  // The handle, its options reset for a new call; null when libcurl could
  // not make one (the call then fails as an unusable context).
  CURL* begin();

  // Performs the transfer set up on the handle of begin(), through the
  // link's connection cache, as curl_easy_perform would. `giveUp`, when
  // set, is asked between steps (and at once after wake()); when it says
  // yes the transfer ends unfinished with CURLE_ABORTED_BY_CALLBACK.
  CURLcode perform(CURL* curl, const std::function<bool()>& giveUp = nullptr);

  // From any thread: a perform waiting for the network asks its giveUp
  // again now.
  void wake();

  // Ends the handle and its connections; the next begin() makes a new one.
  void drop();

  // The ceiling of a connection's idle time, in seconds.
  long maxIdleSeconds() const { return maxIdle_; }

  // From any thread: the sockets of the connections libcurl holds open for
  // this link (wslink_open tells whether the centre has closed them).
  std::vector<curl_socket_t> sockets() const;

  // The socket callbacks of the kept handle's connections (wslink_options).
  static curl_socket_t openSocket(void* link, curlsocktype purpose, curl_sockaddr* address);
  static int closeSocket(void* link, curl_socket_t socket);

 private:
  void forgetSockets();

  CURL* handle_;
  CURLM* multi_;
  const long maxIdle_;
  // Guards multi_ against wake() from another thread while drop() ends it.
  std::mutex multiMutex_;
  // The sockets of the connections libcurl holds open for this link.
  mutable std::mutex socketsMutex_;
  std::vector<curl_socket_t> sockets_;
};

// True when one of `sockets` is a connection that the centre has not closed:
// idle, it has nothing to read and is neither hung up nor in error. Waits
// up to `waitMs` for such a change, so that a watcher learns of a close as
// it happens. Touches no libcurl state, so it needs no operation lock.
bool wslink_open(const std::vector<curl_socket_t>& sockets, int waitMs);

// The connection options every call sets, kept or not: the connection phase
// (TCP and TLS handshakes) limited to `connect_seconds` (a limit that is
// not positive leaves libcurl's own), and for a kept handle (`link` not
// null) the link's idle ceiling, the keep-alive probes above and the socket
// callbacks through which the link watches its connections.
void wslink_options(CURL* curl, long connect_seconds, WS_link* link);

#endif  // NORVALEN_INTERFACE_WS_LINK_H_
