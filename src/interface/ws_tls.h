// WS_tls: how the centre's TLS peer is checked and which client certificate
// the daemon shows it. A plain record owned by the runner and borrowed by
// the call contexts (WS_ctx::tls_settings), with a C-style function set.
//
// The keys it comes from:
//   "CertsCAPath" (-C)     ca_path: a CA file or a directory of CA
//                          certificates; with it, peer and host name are
//                          verified for the centre's https URL.
//   "PinnedPublicKey"      pinned_keys: "sha256//<base64>" values separated
//                          by ";"; the centre's public key must be one of
//                          them (works with a self-signed certificate).
//   "CertFilePath" (-A)    cert_file: the client certificate (PEM).
//   "CertKeyFile" (-K)     key_file: its private key (PEM).
//   "CertKeyPassword"      key_password: the key's pass phrase.
// Without a CA and without pins the centre is not checked (as deployed
// centres have always been called); start-up says so in the log.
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

// 0 when the settings can be used; otherwise 1 with one Russian line in
// *text saying what is wrong (a named file missing or unreadable, a pin not
// in the sha256// form). Start-up stops on it.
int wstls_check(const WS_tls* tls, std::string* text);

// The start-up line saying how the centre at `url` is checked: against which
// CA, by pinned key, or a warning that it is not checked.
std::string wstls_describe(const WS_tls* tls, const std::string& url);

// Sets the TLS options of one transfer to `url` on `curl`: verification as
// the settings ask, the client certificate, and for an https URL
// redirections followed only to https. `tls_flag` is WS_ctx::tls ("UseTLS").
// `tls` may be null: no CA, no pins, no client certificate.
void wstls_apply(CURL* curl, const WS_tls* tls, const std::string& url, unsigned tls_flag);

#endif  // NORVALEN_INTERFACE_WS_TLS_H_
