#include "interface/ws_tls.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

const char kPrefix[] = "Проверка процессинга : ";
const char kPinPrefix[] = "sha256//";
// The base64 text of a 32-byte SHA-256: 43 characters and one "=".
const size_t kPinTextSize = 44;
// CA bundles are a few hundred kilobytes; a PEM file past this is not one
// of the files these keys name, and only its head is looked at.
const size_t kMaxPemBytes = 4 * 1024 * 1024;

// The start-up refusals; each is followed by the value at fault.
const char kCaDirUnreadable[] =
    "Каталог, заданный параметром \"CertsCAPath\", недоступен для чтения: ";
const char kCaDirNotHashed[] =
    "В каталоге, заданном параметром \"CertsCAPath\", нет сертификатов под хешированными именами "
    "(openssl rehash): ";
const char kCaNotFileOrDir[] = "Параметр \"CertsCAPath\" задаёт не файл и не каталог: ";
const char kCaNotPem[] =
    "Файл, заданный параметром \"CertsCAPath\", не содержит сертификатов в формате PEM: ";
const char kBadPin[] =
    "Значение параметра \"PinnedPublicKey\" не в виде sha256//<base64 от SHA-256 ключа>: \"";
const char kCertNotPem[] =
    "Файл, заданный параметром \"CertFilePath\", не содержит сертификата в формате PEM: ";
const char kCertWithoutKey[] =
    "Параметр \"CertFilePath\" задан без \"CertKeyFile\", а в файле сертификата нет закрытого "
    "ключа: ";
const char kKeyNotPem[] =
    "Файл, заданный параметром \"CertKeyFile\", не содержит закрытого ключа в формате PEM: ";
const char kKeyEncrypted[] = "Закрытый ключ зашифрован, а параметр \"CertKeyPassword\" не задан: ";

bool starts_with_https(const std::string& url) { return url.compare(0, 8, "https://") == 0; }

// The scheme is not case-sensitive: "HTTPS://" is as encrypted as "https://".
bool is_https_scheme(const std::string& url) {
  static const char kScheme[] = "https://";
  if (url.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum PemRead { kPemOk, kPemMissing, kPemNotFile, kPemUnreadable };

// Reads the regular file at `path` (at most kMaxPemBytes of it). Anything
// else is refused before it is opened: a FIFO would block start-up.
PemRead read_pem(const std::string& path, std::string* content) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kPemMissing : kPemUnreadable;
  }
  if (!S_ISREG(st.st_mode)) return kPemNotFile;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return kPemUnreadable;
  content->clear();
  char chunk[8192];
  while (content->size() < kMaxPemBytes) {
    size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    content->append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get())) return kPemUnreadable;
  return kPemOk;
}

bool holds_certificate(const std::string& pem) {
  return pem.find("-----BEGIN ") != std::string::npos &&
         pem.find("CERTIFICATE-----") != std::string::npos;
}

bool holds_private_key(const std::string& pem) {
  return pem.find("PRIVATE KEY-----") != std::string::npos;
}

// PKCS#8 ("ENCRYPTED PRIVATE KEY") and the older PEM header both mark it.
bool holds_encrypted_key(const std::string& pem) {
  return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

int report_problem(std::string* text, const std::string& line) {
  if (text != nullptr) *text = line;
  return 1;
}

std::string quoted_key(const char* key) { return std::string("\"") + key + "\""; }

// The line for a file that cannot be read at all, or "" when it was read.
std::string file_problem(PemRead state, const char* key, const std::string& path) {
  switch (state) {
    case kPemOk:
      return "";
    case kPemMissing:
      return "Файл, заданный параметром " + quoted_key(key) + ", не найден: " + path;
    case kPemNotFile:
      return "Параметр " + quoted_key(key) + " задаёт не обычный файл: " + path;
    case kPemUnreadable:
      break;
  }
  return "Файл, заданный параметром " + quoted_key(key) + ", недоступен для чтения: " + path;
}

int base64_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// libcurl compares the base64 text of the centre's key hash with each pin
// as text, so only the exact form it produces can ever match: the prefix,
// 43 base64 characters and "=", the last character's two unused bits zero.
bool pin_ok(const std::string& pin) {
  const size_t prefix = sizeof kPinPrefix - 1;
  if (pin.compare(0, prefix, kPinPrefix) != 0 || pin.size() != prefix + kPinTextSize) return false;
  if (pin.back() != '=') return false;
  int last = 0;
  for (size_t i = prefix; i + 1 < pin.size(); ++i) {
    last = base64_index(pin[i]);
    if (last < 0) return false;
  }
  return last % 4 == 0;
}

// Calls `each` with every ";"-separated part of `pins` (empty ones too);
// stops at the first false and returns it.
template <typename Fn>
bool for_each_pin(const std::string& pins, Fn each) {
  size_t begin = 0;
  for (;;) {
    size_t end = pins.find(';', begin);
    if (!each(pins.substr(begin, end == std::string::npos ? std::string::npos : end - begin))) {
      return false;
    }
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// "5ed36f99.0": the name OpenSSL looks a CA up by (its subject hash and a
// sequence number), as `openssl rehash` or c_rehash make it.
bool is_hashed_name(const char* name) {
  int i = 0;
  for (; i < 8; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (name[i] != '.' || name[i + 1] == '\0') return false;
  for (++i; name[i] != '\0'; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

int check_ca(const std::string& path, std::string* text) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir || access(path.c_str(), X_OK) != 0) {
      return report_problem(text, kCaDirUnreadable + path);
    }
    // OpenSSL finds a CA in a directory by hashed name only: certificates
    // copied in under their own names are never found, and every call would
    // fail verification.
    while (const dirent* entry = readdir(dir.get())) {
      if (is_hashed_name(entry->d_name)) return 0;
    }
    return report_problem(text, kCaDirNotHashed + path);
  }
  std::string pem;
  PemRead state = read_pem(path, &pem);
  if (state == kPemNotFile) {
    return report_problem(text, kCaNotFileOrDir + path);
  }
  std::string problem = file_problem(state, "CertsCAPath", path);
  if (!problem.empty()) return report_problem(text, problem);
  if (!holds_certificate(pem)) {
    return report_problem(text, kCaNotPem + path);
  }
  return 0;
}

}  // namespace

int wstls_check(const WS_tls* tls, std::string* text) {
  if (text != nullptr) text->clear();
  if (tls == nullptr) return 0;

  if (!tls->ca_path.empty() && check_ca(tls->ca_path, text) != 0) return 1;

  if (!tls->pinned_keys.empty()) {
    std::string bad;
    if (!for_each_pin(tls->pinned_keys, [&bad](const std::string& pin) {
          if (pin_ok(pin)) return true;
          bad = pin;
          return false;
        })) {
      return report_problem(text, kBadPin + bad + "\"");
    }
  }

  // libcurl never shows a key without a certificate, so a key alone would
  // leave the centre without the certificate the register is meant to show
  // it, and every call refused for a reason that start-up can name.
  if (tls->cert_file.empty()) {
    if (!tls->key_file.empty()) {
      return report_problem(text,
                    "Параметр \"CertKeyFile\" задан без \"CertFilePath\": ключ без "
                    "сертификата не используется");
    }
    return 0;
  }

  std::string cert;
  std::string problem =
      file_problem(read_pem(tls->cert_file, &cert), "CertFilePath", tls->cert_file);
  if (!problem.empty()) return report_problem(text, problem);
  if (!holds_certificate(cert)) {
    return report_problem(text, kCertNotPem + tls->cert_file);
  }

  // Without "CertKeyFile" libcurl takes the key from the certificate's own
  // file, a usual layout; a certificate file without one would fail every
  // call.
  std::string key;
  std::string key_path = tls->cert_file;
  if (tls->key_file.empty()) {
    if (!holds_private_key(cert)) {
      return report_problem(text, kCertWithoutKey + tls->cert_file);
    }
    key = cert;
  } else {
    key_path = tls->key_file;
    problem = file_problem(read_pem(key_path, &key), "CertKeyFile", key_path);
    if (!problem.empty()) return report_problem(text, problem);
    if (!holds_private_key(key)) {
      return report_problem(text, kKeyNotPem + key_path);
    }
  }
  if (holds_encrypted_key(key) && tls->key_password.empty()) {
    return report_problem(text, kKeyEncrypted + key_path);
  }
  return 0;
}

std::string wstls_describe(const WS_tls* tls, const std::string& url, unsigned tls_flag) {
  const bool has_ca = tls != nullptr && !tls->ca_path.empty();
  const bool has_pins = tls != nullptr && !tls->pinned_keys.empty();
  const bool has_cert = tls != nullptr && !tls->cert_file.empty();
  std::string line = kPrefix;
  if (!is_https_scheme(url)) {
    line += "ВНИМАНИЕ, соединение не шифруется (адрес не https)";
    if (has_ca || has_pins || has_cert) line += ", сертификаты и ключи не применяются";
    return line;
  }
  if (has_ca) {
    line += "сертификат и имя сервера проверяются по сертификатам ЦС из ";
    line += is_directory(tls->ca_path) ? "каталога " : "файла ";
    line += tls->ca_path;
  }
  if (has_pins) {
    int count = 0;
    for_each_pin(tls->pinned_keys, [&count](const std::string&) {
      ++count;
      return true;
    });
    line += has_ca ? ", открытый ключ" : "открытый ключ сервера";
    line += " сверяется с закреплёнными (ключей: " + std::to_string(count) + ")";
  }
  if (!has_ca && !has_pins) {
    line += tls_flag == 1 || starts_with_https(url)
                ? "ВНИМАНИЕ, сертификат сервера не проверяется"
                : "сертификат и имя сервера проверяются по системным сертификатам ЦС";
  }
  if (has_cert) line += "; клиентский сертификат " + tls->cert_file;
  return line;
}

void wstls_apply(CURL* curl, const WS_tls* tls, const std::string& url, unsigned tls_flag) {
  const bool has_ca = tls != nullptr && !tls->ca_path.empty();
  const bool has_pins = tls != nullptr && !tls->pinned_keys.empty();
  if (has_ca) {
    // A configured CA is the whole trust: the system bundle libcurl would
    // also consult by default is switched off, and neither the scheme's
    // spelling nor "UseTLS" turns the checks off.
    const char* none = nullptr;
    if (is_directory(tls->ca_path)) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, none);
      curl_easy_setopt(curl, CURLOPT_CAPATH, tls->ca_path.c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_CAINFO, tls->ca_path.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, none);
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  } else if (has_pins || tls_flag == 1 || starts_with_https(url)) {
    // Certificate checks are off for every https:// URL and whenever the TLS
    // flag is set: deployed centres run with certificates that would not
    // pass them. Pins without a CA are meant for a self-signed centre, whose
    // key is then the only check. A scheme written in capitals with the flag
    // clear keeps libcurl's checks.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // libcurl checks the pin once the handshake is done and before a byte of
  // the request goes out, with or without peer verification.
  if (has_pins) curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, tls->pinned_keys.c_str());

  if (tls != nullptr && !tls->cert_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSLCERT, tls->cert_file.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
    if (!tls->key_file.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSLKEY, tls->key_file.c_str());
      curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
    }
    // Always a pass phrase, an empty one when none is configured: without
    // it OpenSSL asks for an encrypted key's phrase on the terminal, and a
    // daemon in the foreground would wait there in the middle of a call.
    curl_easy_setopt(curl, CURLOPT_KEYPASSWD, tls->key_password.c_str());
  }

  if (is_https_scheme(url)) {
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
  }
}
