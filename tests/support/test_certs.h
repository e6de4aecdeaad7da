// TestCerts: a small certificate world for TLS tests, made at run time with
// the openssl command in a directory of the test. EC P-256 keys, valid for
// two days.
//
//   TempDir dir;
//   TestCerts certs;
//   ASSERT_TRUE(MakeTestCerts(dir.path(), &certs, &error)) << error;
//   ... serve with certs.server_cert / certs.server_key, trust certs.ca ...
//
// Centre side: `ca` signs `server_cert` (for 127.0.0.1 and localhost) and
// `wrong_host_cert` (for centre.invalid only) and `expired_cert` (for
// 127.0.0.1, expired a day ago); `other_ca` signs nothing that
// is served; `self_cert` is self-signed for 127.0.0.1; `ca_dir` holds `ca`
// under its hashed name (openssl rehash), as CURLOPT_CAPATH needs it.
// Client side: `client_ca` signs `client_cert`, whose key is `client_key`,
// and again `client_key_encrypted` under `client_key_phrase`;
// `client_combined` holds the certificate and its key in one file;
// `foreign_client_cert`/`foreign_client_key` are self-signed, from no CA a
// centre trusts.
#ifndef NORVALEN_TESTS_SUPPORT_TEST_CERTS_H_
#define NORVALEN_TESTS_SUPPORT_TEST_CERTS_H_

#include <string>

struct TestCerts {
  std::string ca, ca_key, other_ca, ca_dir;
  std::string server_cert, server_key;
  std::string wrong_host_cert, wrong_host_key;
  std::string expired_cert, expired_key;
  std::string self_cert, self_key;
  std::string client_ca, client_ca_key;
  std::string client_cert, client_key, client_key_encrypted, client_combined;
  std::string client_key_phrase;
  std::string foreign_client_cert, foreign_client_key;
};

// Writes all of the above into `dir`; false with the failing openssl
// command and its output in *error.
bool MakeTestCerts(const std::string& dir, TestCerts* certs, std::string* error);

// "sha256//<base64>" of the public key of the PEM certificate at `certPath`,
// as libcurl's CURLOPT_PINNEDPUBLICKEY takes it; "" with *error when the
// openssl pipeline fails.
std::string PublicKeyPin(const std::string& certPath, std::string* error);

#endif  // NORVALEN_TESTS_SUPPORT_TEST_CERTS_H_
