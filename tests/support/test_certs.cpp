/*
 * Builds a complete test PKI in a directory by running the openssl command line. It makes a centre
 * CA, an unrelated second CA, and server certificates that are valid, for the wrong host, expired
 * and self-signed. It also makes a client CA with a client certificate, and a self-signed foreign
 * client. It then writes an encrypted copy of the client key, the client certificate and key in
 * one file, and a hashed CA directory, and it can compute public-key pins. Each step reports its
 * first failure through *error, and MakeTestCerts stops there.
 */
#include "support/test_certs.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/proc.h"

namespace {

const char kOpenssl[] = "/usr/bin/openssl";

// Extensions by section: CA certificates, the centre's, the client's. Our
// own file, so that the distribution's openssl.cnf changes nothing.
const char kConfig[] =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = norvalen test\n"
    "[ca_ext]\n"
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
    "[wrong_host_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:centre.invalid\n"
    "[client_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = clientAuth\n";

// This succeeds only on a normal exit with code 0. Otherwise *error gets the whole command line,
// followed by stderr and stdout.
bool Run(const std::vector<std::string>& args, std::string* error) {
  ProcessResult r = RunProcess(kOpenssl, args, std::chrono::seconds(30));
  if (r.status && r.status->exited && r.status->code == 0) return true;
  std::string line = "openssl";
  for (const std::string& a : args) line += " " + a;
  *error = line + " failed: " + r.err + r.out;
  return false;
}

// A fresh EC key and a certificate for `subject`: self-signed with the
// extensions of `section`, or signed by `caCert`/`caKey` when given, valid
// for `days` from now (a negative count: expired since that many days).
bool MakeCert(const std::string& dir, const std::string& name, const std::string& subject,
              const std::string& section, const std::string& caCert, const std::string& caKey,
              int serial, std::string* cert, std::string* key, std::string* error,
              int days = 2) {
  // The config must already be in dir; MakeTestCerts writes it before any certificate.
  const std::string config = dir + "/openssl.cnf";
  *cert = dir + "/" + name + ".pem";
  *key = dir + "/" + name + ".key";
  // Makes a new P-256 key, written without a passphrase because of -nodes.
  const std::vector<std::string> newKey = {
      "-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
      *key,      "-subj", subject};
  if (caCert.empty()) {
    // Self-signed certificates are always valid for two days; days and serial matter only when a
    // CA signs.
    std::vector<std::string> args = {"req", "-config",     config,  "-x509", "-days",
                                     "2",   "-extensions", section, "-out",  *cert};
    args.insert(args.end(), newKey.begin(), newKey.end());
    return Run(args, error);
  }
  // Signing takes two runs: a request with a fresh key, then x509 -req, which signs it with the CA
  // and adds the section's extensions.
  const std::string csr = dir + "/" + name + ".csr";
  std::vector<std::string> request = {"req", "-config", config, "-new", "-out", csr};
  request.insert(request.end(), newKey.begin(), newKey.end());
  return Run(request, error) && Run({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey,
                                     "-set_serial", std::to_string(serial), "-days", std::to_string(days),
                                     "-extfile", config, "-extensions", section, "-out", *cert},
                                    error);
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (out.flush()) return true;
  *error = "cannot write " + path;
  return false;
}

bool ReadText(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  // Streaming an empty file inserts nothing and sets failbit, so an empty file counts as
  // unreadable.
  if (in && (all << in.rdbuf())) {
    *text = all.str();
    return true;
  }
  *error = "cannot read " + path;
  return false;
}

bool MakeDir(const std::string& path, std::string* error) {
  // An existing directory fails too, so the ca.d directory must not exist yet.
  if (mkdir(path.c_str(), 0755) == 0) return true;
  *error = "cannot make " + path;
  return false;
}

}  // namespace

bool MakeTestCerts(const std::string& dir, TestCerts* c, std::string* error) {
  // Written first because every certificate step names this config file.
  if (!WriteText(dir + "/openssl.cnf", kConfig, error)) return false;
  std::string unusedKey;
  c->client_key_phrase = "пароль ключа 7";
  c->client_key_encrypted = dir + "/client-encrypted.key";
  c->client_combined = dir + "/client-combined.pem";
  c->ca_dir = dir + "/ca.d";
  std::string caText, clientText, clientKeyText;
  // Each CA is made before the certificates it signs, and the CA-signed ones get the distinct
  // serials 2, 3, 4 and 5. The other CA's key goes to unusedKey, and the foreign client is
  // self-signed rather than signed by the client CA. The chain then encrypts the client key with
  // the phrase under AES-256 and joins the client certificate and key into one file. Last, it
  // copies the centre CA into ca.d, where openssl rehash adds the hash-named links that a CA
  // directory lookup needs.
  return MakeCert(dir, "ca", "/CN=Norvalen Test Centre CA", "ca_ext", "", "", 0, &c->ca, &c->ca_key,
                  error) &&
         MakeCert(dir, "other-ca", "/CN=Norvalen Test Other CA", "ca_ext", "", "", 0, &c->other_ca,
                  &unusedKey, error) &&
         MakeCert(dir, "server", "/CN=127.0.0.1", "server_ext", c->ca, c->ca_key, 2,
                  &c->server_cert, &c->server_key, error) &&
         MakeCert(dir, "wrong-host", "/CN=centre.invalid", "wrong_host_ext", c->ca, c->ca_key, 3,
                  &c->wrong_host_cert, &c->wrong_host_key, error) &&
         MakeCert(dir, "expired", "/CN=127.0.0.1", "server_ext", c->ca, c->ca_key, 5,
                  &c->expired_cert, &c->expired_key, error, -1) &&
         MakeCert(dir, "self", "/CN=127.0.0.1", "server_ext", "", "", 0, &c->self_cert,
                  &c->self_key, error) &&
         MakeCert(dir, "client-ca", "/CN=Norvalen Test Client CA", "ca_ext", "", "", 0,
                  &c->client_ca, &c->client_ca_key, error) &&
         MakeCert(dir, "client", "/CN=register 12", "client_ext", c->client_ca, c->client_ca_key, 4,
                  &c->client_cert, &c->client_key, error) &&
         MakeCert(dir, "foreign-client", "/CN=register 13", "client_ext", "", "", 0,
                  &c->foreign_client_cert, &c->foreign_client_key, error) &&
         Run({"pkey", "-in", c->client_key, "-aes256", "-passout", "pass:" + c->client_key_phrase,
              "-out", c->client_key_encrypted},
             error) &&
         ReadText(c->client_cert, &clientText, error) &&
         ReadText(c->client_key, &clientKeyText, error) &&
         WriteText(c->client_combined, clientText + clientKeyText, error) &&
         ReadText(c->ca, &caText, error) && MakeDir(c->ca_dir, error) &&
         WriteText(c->ca_dir + "/centre-ca.pem", caText, error) &&
         Run({"rehash", c->ca_dir}, error);
}

std::string PublicKeyPin(const std::string& certPath, std::string* error) {
  // The pin is the SHA-256 of the certificate's public key in DER form, base64-encoded.
  const std::string pipeline = std::string(kOpenssl) + " x509 -in '" + certPath +
                               "' -pubkey -noout | " + kOpenssl + " pkey -pubin -outform der | " +
                               kOpenssl + " dgst -sha256 -binary | " + kOpenssl + " base64";
  // pipefail: a failing first stage would otherwise still give a hash of
  // nothing, 44 characters that look like a pin.
  ProcessResult r =
      RunProcess("/bin/bash", {"-c", "set -o pipefail; " + pipeline}, std::chrono::seconds(30));
  std::string b64 = r.out;
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  // Base64 of a 32-byte SHA-256 digest is always 44 characters. Any other length after trimming
  // the line ending means a step failed, and the empty return marks it.
  if (!r.status || *r.status != ExitStatus::Exited(0) || b64.size() != 44) {
    *error = "cannot compute the pin of " + certPath + ": " + r.err + b64;
    return "";
  }
  return "sha256//" + b64;
}
