// WS_tls: how the centre's TLS peer is checked and which client certificate
// the daemon shows it. A plain record owned by the runner and borrowed by
// the call contexts (WS_ctx::tls_settings), with a C-style function set.
//
// The keys it comes from:
//   "CertsCAPath" (-C)     ca_path: a CA file (PEM) or a directory of CA
//                          certificates under their hashed names (as
//                          `openssl rehash` leaves them); with it the
//                          centre's certificate chain and host name are
//                          verified against these CAs only, whatever
//                          "UseTLS" says.
//   "PinnedPublicKey"      pinned_keys: "sha256//<base64>" values separated
//                          by ";"; the centre's public key must be one of
//                          them. Without a CA this works with a
//                          self-signed certificate: the pin is the check.
//   "CertFilePath" (-A)    cert_file: the client certificate (PEM); it may
//                          hold the private key as well.
//   "CertKeyFile" (-K)     key_file: its private key (PEM).
//   "CertKeyPassword"      key_password: the key's pass phrase.
// Without a CA and without pins the centre is not checked for an https://
// URL or with "UseTLS" 1 (as deployed centres have always been called);
// start-up says so in the log.
//
// For an https URL redirections are followed to https only, so that no
// Location header can send a body out in plain text.
#ifndef NORVALEN_INTERFACE_WS_TLS_H_
#define NORVALEN_INTERFACE_WS_TLS_H_

#include <curl/curl.h>

#include <string>

struct WS_tls {
  std::string ca_path;
  std::string pinned_keys;
  std::string cert_file;
  std::string key_file;
  std::string key_password;
};

// 0 when the settings can be used (also for null or empty settings);
// otherwise 1 with one Russian line in *text naming the key and what is
// wrong with it: a named file missing, unreadable or not PEM, a pin not in
// the sha256// form, a key without a certificate or a certificate without a
// key, an encrypted key without its pass phrase. Start-up stops on it.
int wstls_check(const WS_tls* tls, std::string* text);

// The start-up line saying how the centre at `url` is checked: against which
// CA, by pinned key, both, with which client certificate; a warning when it
// is not checked; that the connection is not encrypted for a URL that is not
// https. `tls_flag` is WS_ctx::tls ("UseTLS"), as for wstls_apply; it
// matters only for a scheme in capitals without CA and pins, where the flag
// decides between libcurl's own checks and none.
std::string wstls_describe(const WS_tls* tls, const std::string& url, unsigned tls_flag = 0);

// Sets the TLS options of one transfer to `url` on `curl`: verification as
// the settings ask, the client certificate, and for an https URL
// redirections followed only to https. `tls_flag` is WS_ctx::tls ("UseTLS").
// `tls` may be null: no CA, no pins, no client certificate.
void wstls_apply(CURL* curl, const WS_tls* tls, const std::string& url, unsigned tls_flag);

#endif  // NORVALEN_INTERFACE_WS_TLS_H_
