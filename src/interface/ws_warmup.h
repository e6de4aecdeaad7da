// The warm-up of the kept connection: when the centre has closed the idle
// connection, the runner opens a new one before the next POS command needs
// it, so that the first call of a cheque costs one round trip instead of
// the TCP and TLS handshakes as well.
//
// A warm-up is one HEAD request to the centre's URL ("ConnectionString") on
// the kept handle: the TCP handshake, the TLS handshake with every check a
// call makes (wstls_apply: the CA, the pinned keys, the host name, the
// client certificate), and a request without a body, which carries no
// operation and which no centre counts as one. Whatever HTTP status answers
// it, the connection is open and stays in the link for the next call. A
// connection made with libcurl's CURLOPT_CONNECT_ONLY would have been
// cheaper by that request's round trip, but libcurl never reuses it.
#ifndef NORVALEN_INTERFACE_WS_WARMUP_H_
#define NORVALEN_INTERFACE_WS_WARMUP_H_

#include <curl/curl.h>

#include <functional>
#include <string>

#include "interface/ws_transport.h"

class WS_link;

// Warms `link` with a HEAD to `url`, checked and bounded as `post` says
// (its transfer limit bounds the whole warm-up). `giveUp` is asked between
// steps and again whenever link->wake() is called: when it says yes, the
// warm-up ends at once (CURLE_ABORTED_BY_CALLBACK) and what it opened is
// closed, so that a POS command never waits for it. Runs under the
// operation lock, like every use of the kept handle. Returns CURLE_OK when
// the centre answered; otherwise libcurl's code, with its reason in
// *reason (libcurl's error buffer, or its text for the code), and the link
// dropped as after any failed transfer.
CURLcode wslink_warm(WS_link* link, const std::string& url, const WS_post& post,
                     const std::function<bool()>& giveUp, std::string* reason);

#endif  // NORVALEN_INTERFACE_WS_WARMUP_H_
