// WS_link: the kept connection to the centre. One libcurl transfer handle,
// with its connection, DNS and TLS session caches, lives across calls, so
// that a call on a kept connection costs one round trip instead of the TCP
// and TLS handshakes as well. The runner owns it (when "KeepAlive" is on)
// and lends it to every call context; calls use it only under the
// process-wide operation lock, one at a time. Each call resets the handle's
// options and sets them afresh, so a call is set up exactly as on a fresh
// handle: only the caches carry over.
//
// How long a kept connection is used, and why:
//  - A connection idle for more than kLinkMaxIdleSeconds is not reused but
//    closed and opened anew. Registers sit behind NAT routers that silently
//    forget an idle connection after a minute or two; a forgotten connection
//    would turn a working centre into a wait for the time limit and a
//    failure. 30 seconds covers a cheque (CardInfo, PayBonus, Commit) and
//    stays well inside those routers' limits.
//  - TCP keep-alive probes go out after kLinkKeepIdleSeconds of silence and
//    every kLinkKeepIntervalSeconds after that, so that a router keeps the
//    mapping, and a path that died is found before the connection is used.
//  - A connection the centre (or anything in between) closed while it was
//    idle is seen as closed before the next call and replaced: it costs no
//    attempt.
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

const long kLinkMaxIdleSeconds = 30;
const long kLinkKeepIdleSeconds = 15;
const long kLinkKeepIntervalSeconds = 5;

class WS_link {
 public:
  WS_link();
  ~WS_link();
  WS_link(const WS_link&) = delete;
  WS_link& operator=(const WS_link&) = delete;

  // The handle, its options reset for a new call; null when libcurl could
  // not make one (the call then fails as an unusable context).
  CURL* begin();

  // Ends the handle and its connection; the next begin() makes a new one.
  void drop();

 private:
  CURL* handle_;
};

// The connection options every call sets, kept or not: the connection phase
// (TCP and TLS handshakes) limited to `connect_seconds` (a limit that is
// not positive leaves libcurl's own), and for a kept handle the reuse limit
// and keep-alive probes above.
void wslink_options(CURL* curl, long connect_seconds, bool kept);

#endif  // NORVALEN_INTERFACE_WS_LINK_H_
