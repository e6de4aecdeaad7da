// The centre's TLS as the transport sets it up: its certificate verified
// against a configured CA, its public key pinned, the register's client
// certificate shown, redirections from https kept on https; the start-up
// check of the settings and the line that describes them. Centres are the
// real tavrel-sim and cpp-httplib servers, with certificates made by the
// openssl command for each test.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "interface/ws_ctx.h"
#include "interface/ws_tls.h"
#include "support/curl_text.h"
#include "support/http_capture.h"
#include "support/http_test_server.h"
#include "support/sim_process.h"
#include "support/tempdir.h"
#include "support/test_certs.h"
#include "support/ws_ctx_fixture.h"

namespace {

// "HTTPS://" for "https://".
std::string InCapitals(const std::string& url) { return "HTTPS" + url.substr(5); }

// kConnect is the body of every call. The redirect test's /final handler echoes it, so a followed
// redirect returns it verbatim.
const char kConnect[] = "{\"Connect\":{}}\n";

// The certificates of the whole suite, made once per test program.
class WsTls : public ::testing::Test {
 protected:
  // This runs once for the whole suite. Each step runs only if the earlier ones worked, and error_
  // keeps the reason of the first failure. The two pins belong to the self-signed and the
  // CA-signed server certificates, so cases can pin either key.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    certs_ = new TestCerts();
    ok_ = MakeTestCerts(dir_->path(), certs_, &error_);
    if (ok_) selfPin_ = PublicKeyPin(certs_->self_cert, &error_);
    if (ok_ && !selfPin_.empty()) serverPin_ = PublicKeyPin(certs_->server_cert, &error_);
    // An empty pin counts as a failure even when no error text was set.
    ok_ = ok_ && !selfPin_.empty() && !serverPin_.empty();
  }
  // Frees the certificates first, then the directory that holds their files.
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }
  // Without the certificates every test stops here with the openssl reason, instead of running
  // with empty paths.
  void SetUp() override {
    ASSERT_TRUE(ok_) << "the test certificates could not be made with openssl: " << error_;
  }

  static const TestCerts& certs() { return *certs_; }
  static const std::string& dir() { return dir_->path(); }

  static TempDir* dir_;
  static TestCerts* certs_;
  static bool ok_;
  static std::string error_;
  static std::string selfPin_;
  static std::string serverPin_;
};

TempDir* WsTls::dir_ = nullptr;
TestCerts* WsTls::certs_ = nullptr;
bool WsTls::ok_ = false;
std::string WsTls::error_;
std::string WsTls::selfPin_;
std::string WsTls::serverPin_;

// One call to `url` with these settings (none when null) and "UseTLS".
struct Call {
  // code keeps -1 until wsctx_run has been called.
  int code = -1;
  std::string response;
  std::string buff;
};

// The context keeps tls as a pointer it does not own, so it must live until wsctx_run returns.
// Callers pass a case member, a local or null. flag is the "UseTLS" value. buff receives the run's
// failure text, which the tests compare with CurlText.
Call CallCentre(const std::string& url, const WS_tls* tls, unsigned flag) {
  CtxPtr ctx = NewCtx(url);
  ctx->send_timeout = 20;
  ctx->tls = flag;
  ctx->tls_settings = tls;
  Call call;
  call.code = wsctx_run(ctx.get(), kConnect, call.response, nullptr);
  call.buff = wsctx_buff(ctx.get());
  return call;
}

// The arguments follow WS_tls's field order: CA, pins, client certificate, key, pass phrase. The
// last three default to empty.
WS_tls Settings(std::string ca, std::string pins, std::string cert = "", std::string key = "",
                std::string password = "") {
  return WS_tls{std::move(ca), std::move(pins), std::move(cert), std::move(key),
                std::move(password)};
}

// Reads the simulator's request counter through its stats. It is used only with centres that do
// not ask for client certificates.
int Received(const TavrelSim& sim) { return sim.stats()["requests"].asInt(); }

// Lines of the simulator's record file: its control interface cannot be
// asked when it wants client certificates.
int RecordedLines(const TavrelSim& sim) {
  std::optional<std::string> text = ReadFile(sim.recordPath());
  // Returns -1 when the file cannot be read. Callers assert a non-negative count before comparing.
  return text ? static_cast<int>(std::count(text->begin(), text->end(), '\n')) : -1;
}

// A failed verification is a failed transfer with libcurl's reason, and
// the centre never sees the body: the handshake or the pin check stops
// the call before the request is written.
TEST_F(WsTls, CentreCheckedAgainstTheCaAndThePins) {
  TavrelSim signedCentre, wrongHost, selfSigned;
  ASSERT_TRUE(signedCentre.start("", {"--cert", certs().server_cert, "--key", certs().server_key}))
      << signedCentre.error();
  ASSERT_TRUE(
      wrongHost.start("", {"--cert", certs().wrong_host_cert, "--key", certs().wrong_host_key}))
      << wrongHost.error();
  ASSERT_TRUE(selfSigned.start("", {"--cert", certs().self_cert, "--key", certs().self_key}))
      << selfSigned.error();

  const std::string ca = certs().ca;
  const std::string caDir = certs().ca_dir;
  struct Case {
    const char* what;
    const TavrelSim* centre;
    WS_tls tls;
    bool capitals;     // "HTTPS://"
    unsigned flag;     // "UseTLS"
    CURLcode failure;  // CURLE_OK: the call goes through
  };
  // A call passes only if every configured check passes: a right pin with a refusing CA fails, and
  // a right CA with a wrong pin fails. Pins are separated by ';' and any one match is enough. In
  // these cases UseTLS 1 gives the same outcome as 0.
  const Case cases[] = {
      {"wrong CA", &signedCentre, Settings(certs().other_ca, ""), false, 0,
       CURLE_PEER_FAILED_VERIFICATION},
      {"right CA file", &signedCentre, Settings(ca, ""), false, 0, CURLE_OK},
      {"wrong CA with UseTLS 1", &signedCentre, Settings(certs().other_ca, ""), false, 1,
       CURLE_PEER_FAILED_VERIFICATION},
      {"right CA file with UseTLS 1", &signedCentre, Settings(ca, ""), false, 1, CURLE_OK},
      {"right CA, scheme in capitals", &signedCentre, Settings(ca, ""), true, 0, CURLE_OK},
      {"right CA directory", &signedCentre, Settings(caDir, ""), false, 0, CURLE_OK},
      {"CA's certificate for another host", &wrongHost, Settings(ca, ""), false, 0,
       CURLE_PEER_FAILED_VERIFICATION},
      {"CA directory, certificate for another host", &wrongHost, Settings(caDir, ""), false, 1,
       CURLE_PEER_FAILED_VERIFICATION},
      {"CA, self-signed centre", &selfSigned, Settings(ca, ""), false, 0,
       CURLE_PEER_FAILED_VERIFICATION},
      {"pin of another key", &selfSigned, Settings("", serverPin_), false, 0,
       CURLE_SSL_PINNEDPUBKEYNOTMATCH},
      {"pin of the self-signed centre", &selfSigned, Settings("", selfPin_), false, 0, CURLE_OK},
      {"second of two pins", &selfSigned, Settings("", serverPin_ + ";" + selfPin_), false, 0,
       CURLE_OK},
      {"pin, scheme in capitals", &selfSigned, Settings("", selfPin_), true, 0, CURLE_OK},
      {"CA and the wrong pin", &signedCentre, Settings(ca, selfPin_), false, 0,
       CURLE_SSL_PINNEDPUBKEYNOTMATCH},
      {"CA and the right pin", &signedCentre, Settings(ca, serverPin_), false, 0, CURLE_OK},
      {"right pin, but the CA refuses", &selfSigned, Settings(ca, selfPin_), false, 0,
       CURLE_PEER_FAILED_VERIFICATION},
      // Without CA and pins the https:// centre is not checked, as before.
      {"no CA, no pins", &selfSigned, Settings("", ""), false, 0, CURLE_OK},
      {"no CA, no pins, capitals: libcurl's checks", &selfSigned, Settings("", ""), true, 0,
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = c.capitals ? InCapitals(c.centre->url()) : c.centre->url();
    // The counter is read before the call, so a failed case can show that the body never arrived.
    const int before = Received(*c.centre);
    Call call = CallCentre(url, &c.tls, c.flag);
    if (c.failure == CURLE_OK) {
      EXPECT_EQ(call.code, 0) << call.buff;
      EXPECT_NE(call.response.find("\"err\":\"0\""), std::string::npos) << call.response;
      EXPECT_EQ(Received(*c.centre), before + 1);
    } else {
      // Every failed transfer returns 23. Which check refused shows only in buff, as the CurlText
      // of the libcurl code.
      EXPECT_EQ(call.code, 23);
      EXPECT_EQ(call.buff, CurlText(c.failure));
      EXPECT_EQ(Received(*c.centre), before) << "the body reached a centre that failed the check";
    }
  }

  // No settings at all is the same as empty ones.
  EXPECT_EQ(CallCentre(selfSigned.url(), nullptr, 0).code, 0);
  // The capitalised scheme with no settings fails against the self-signed centre, as in the table.
  EXPECT_EQ(CallCentre(InCapitals(selfSigned.url()), nullptr, 0).code, 23);
}

// The centre asks for the register's certificate and accepts only those
// its client CA signed; the simulator's record file shows what it took.
TEST_F(WsTls, ClientCertificateForACentreThatAsksForOne) {
  TavrelSim centre;
  ASSERT_TRUE(centre.start("", {"--cert", certs().server_cert, "--key", certs().server_key,
                                "--client-ca", certs().client_ca}))
      << centre.error();
  const TestCerts& c = certs();
  struct Case {
    const char* what;
    WS_tls tls;
    bool passes;
  };
  // The call fails without a client certificate, with one from another CA, with an encrypted key
  // it cannot open, and with a wrong server CA. It passes with a combined file or the right pass
  // phrase.
  const Case cases[] = {
      {"no client certificate", Settings("", ""), false},
      {"certificate and key", Settings("", "", c.client_cert, c.client_key), true},
      {"certificate of no trusted CA",
       Settings("", "", c.foreign_client_cert, c.foreign_client_key), false},
      {"encrypted key, its pass phrase",
       Settings("", "", c.client_cert, c.client_key_encrypted, c.client_key_phrase), true},
      {"encrypted key, a wrong pass phrase",
       Settings("", "", c.client_cert, c.client_key_encrypted, "пароль ключа 8"), false},
      // An empty pass phrase goes to OpenSSL, which then cannot open the key.
      {"encrypted key, no pass phrase", Settings("", "", c.client_cert, c.client_key_encrypted),
       false},
      {"certificate and key in one file", Settings("", "", c.client_combined), true},
      {"client certificate, the centre verified", Settings(c.ca, "", c.client_cert, c.client_key),
       true},
      {"client certificate, the centre's CA wrong",
       Settings(c.other_ca, "", c.client_cert, c.client_key), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The record file gains one line for each request the centre took, so it is counted before
    // each case.
    const int before = RecordedLines(centre);
    ASSERT_GE(before, 0);
    Call call = CallCentre(centre.url(), &k.tls, 0);
    if (k.passes) {
      EXPECT_EQ(call.code, 0) << call.buff;
      EXPECT_NE(call.response.find("\"err\":\"0\""), std::string::npos) << call.response;
      EXPECT_EQ(RecordedLines(centre), before + 1);
    } else {
      EXPECT_EQ(call.code, 23);
      // The reasons differ between these cases, so only the "CURL-" prefix of buff is checked.
      EXPECT_EQ(call.buff.compare(0, 5, "CURL-"), 0) << call.buff;
      EXPECT_EQ(RecordedLines(centre), before) << "the centre took a request it should refuse";
    }
  }
}

// A Location header pointing to plain http would send the body again in
// clear text: for an https centre it fails the call instead, and the plain
// server hears nothing. https to https is still followed.
TEST_F(WsTls, RedirectFromHttpsStaysOnHttps) {
  // A raw listener that would answer any request with "{}". It records what it receives, and the
  // test expects that record to stay empty.
  RawHttpCapture plain(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}");
  ASSERT_TRUE(plain.start());
  LoopbackHttpServer centre(certs().server_cert, certs().server_key);
  std::atomic<int> toPlainHits{0};
  std::atomic<int> finalHits{0};
  const std::string plainUrl = plain.url("/stolen");
  // A 307 keeps the method and the body by HTTP rules, so following it would post the body again
  // to plainUrl.
  centre.http().Post("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    ++toPlainHits;
    res.status = 307;
    res.set_header("Location", plainUrl);
  });
  // The relative Location resolves against the centre's own https url, so this redirect stays on
  // https.
  centre.http().Post("/to-https", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/final");
  });
  centre.http().Post("/final", [&](const httplib::Request& req, httplib::Response& res) {
    ++finalHits;
    res.set_content(req.body, "application/json");
  });
  ASSERT_TRUE(centre.start());

  const WS_tls verified = Settings(certs().ca, "");
  struct Case {
    const char* what;
    std::string url;
    const WS_tls* tls;
    unsigned flag;
  };
  // The centre is reached three ways: unchecked, in capitals with UseTLS 1, and verified by the
  // CA. Each must refuse the plain redirect and follow the https one.
  const Case cases[] = {
      {"unchecked centre", centre.url("/to-plain"), nullptr, 0},
      {"scheme in capitals, UseTLS 1", InCapitals(centre.url("/to-plain")), nullptr, 1},
      {"verified centre", centre.url("/to-plain"), &verified, 0},
  };
  int hits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call = CallCentre(c.url, c.tls, c.flag);
    EXPECT_EQ(call.code, 23);
    EXPECT_EQ(call.buff, CurlText(CURLE_UNSUPPORTED_PROTOCOL));
    // hits counts the cases so far. The centre's handler ran once per case, so the refusal came at
    // the redirect, after the centre answered.
    EXPECT_EQ(toPlainHits, ++hits) << "the centre itself was called";
    EXPECT_TRUE(plain.requests().empty()) << "the body went out in plain text";

    // With the same settings the redirect to /final is followed, and its echo returns kConnect
    // unchanged.
    Call kept = CallCentre(centre.url("/to-https"), c.tls, c.flag);
    EXPECT_EQ(kept.code, 0) << kept.buff;
    EXPECT_EQ(kept.response, kConnect);
    EXPECT_EQ(finalHits, hits);
  }
}

TEST_F(WsTls, CheckRefusesSettingsThatCannotWork) {
  const TestCerts& c = certs();
  TempDir scratch;
  // A text file with no PEM block, for the case of a CA file without certificates.
  const std::string notPem = scratch.writeFile("notes.txt", "CertsCAPath goes here\n");
  // A CA copied in under its own name, not rehashed.
  scratch.writeFile("centre-ca.pem", *ReadFile(c.ca));
  const std::string missing = scratch.file("missing.pem");
  const std::string underMissingDir = scratch.file("no-such-dir/ca.pem");
  // Tests run as root, for whom chmod 000 leaves a file readable: a file
  // that cannot be read is made here as a directory where a file is
  // expected, or a path under a directory that does not exist.
  const std::string aDirectory = scratch.path();
  // A pin is "sha256//" followed by base64, and pinBody drops that 8-character prefix.
  const std::string pin = selfPin_;
  const std::string pinBody = pin.substr(8);
  // The 43rd character of a 32-byte hash carries two unused bits, zero in
  // the form libcurl compares with: 'B' sets one of them.
  std::string loosePin = pin;
  loosePin[8 + 42] = 'B';
  // Each pin error repeats this start and then quotes only the first bad entry. With
  // "pin;sha256//abc=" only the second entry is quoted.
  const std::string badPinStart =
      "Значение параметра \"PinnedPublicKey\" не в виде "
      "sha256//<base64 от SHA-256 ключа>: ";

  struct Case {
    const char* what;
    WS_tls tls;
    std::string text;  // "" when the settings are fine
  };
  // Pins are split exactly on ';', so a leading space or the empty entry after a trailing ';' is
  // itself a bad entry. pin.substr(0, size − 1) drops the final '=', pinBody.substr(4) is four
  // characters short, and '*' replaces the first base64 character.
  const Case cases[] = {
      {"nothing set", Settings("", ""), ""},
      {"everything set", Settings(c.ca, serverPin_ + ";" + pin, c.client_cert, c.client_key), ""},
      {"CA directory", Settings(c.ca_dir, ""), ""},
      {"certificate and key in one file", Settings("", "", c.client_combined), ""},
      {"encrypted key with its phrase",
       Settings("", "", c.client_cert, c.client_key_encrypted, c.client_key_phrase), ""},
      {"missing CA", Settings(missing, ""),
       "Файл, заданный параметром \"CertsCAPath\", не найден: " + missing},
      {"CA under a missing directory", Settings(underMissingDir, ""),
       "Файл, заданный параметром \"CertsCAPath\", не найден: " + underMissingDir},
      {"CA file without certificates", Settings(notPem, ""),
       "Файл, заданный параметром \"CertsCAPath\", не содержит сертификатов в формате PEM: " +
           notPem},
      {"CA directory without hashed names", Settings(aDirectory, ""),
       "В каталоге, заданном параметром \"CertsCAPath\", нет сертификатов под хешированными "
       "именами (openssl rehash): " +
           aDirectory},
      {"CA neither file nor directory", Settings("/dev/null", ""),
       "Параметр \"CertsCAPath\" задаёт не файл и не каталог: /dev/null"},
      {"no pin prefix", Settings("", pinBody), badPinStart + "\"" + pinBody + "\""},
      {"another hash", Settings("", "sha1//" + pinBody), badPinStart + "\"sha1//" + pinBody + "\""},
      {"pin without its =", Settings("", pin.substr(0, pin.size() - 1)),
       badPinStart + "\"" + pin.substr(0, pin.size() - 1) + "\""},
      {"pin too short", Settings("", "sha256//" + pinBody.substr(4)),
       badPinStart + "\"sha256//" + pinBody.substr(4) + "\""},
      {"pin not base64", Settings("", "sha256//*" + pinBody.substr(1)),
       badPinStart + "\"sha256//*" + pinBody.substr(1) + "\""},
      {"pin with unused bits set", Settings("", loosePin), badPinStart + "\"" + loosePin + "\""},
      {"second pin bad", Settings("", pin + ";sha256//abc="), badPinStart + "\"sha256//abc=\""},
      {"pins with a space", Settings("", pin + "; " + pin), badPinStart + "\" " + pin + "\""},
      {"trailing separator", Settings("", pin + ";"), badPinStart + "\"\""},
      {"client certificate is a directory", Settings("", "", aDirectory, c.client_key),
       "Параметр \"CertFilePath\" задаёт не обычный файл: " + aDirectory},
      {"client certificate missing", Settings("", "", missing, c.client_key),
       "Файл, заданный параметром \"CertFilePath\", не найден: " + missing},
      {"client certificate file holds a key only", Settings("", "", c.client_key, c.client_key),
       "Файл, заданный параметром \"CertFilePath\", не содержит сертификата в формате PEM: " +
           c.client_key},
      {"key missing", Settings("", "", c.client_cert, underMissingDir),
       "Файл, заданный параметром \"CertKeyFile\", не найден: " + underMissingDir},
      {"key file holds a certificate only", Settings("", "", c.client_cert, c.client_cert),
       "Файл, заданный параметром \"CertKeyFile\", не содержит закрытого ключа в формате PEM: " +
           c.client_cert},
      {"key without certificate", Settings("", "", "", c.client_key),
       "Параметр \"CertKeyFile\" задан без \"CertFilePath\": ключ без сертификата не "
       "используется"},
      {"certificate without key", Settings("", "", c.client_cert),
       "Параметр \"CertFilePath\" задан без \"CertKeyFile\", а в файле сертификата нет закрытого "
       "ключа: " +
           c.client_cert},
      {"encrypted key without phrase", Settings("", "", c.client_cert, c.client_key_encrypted),
       "Закрытый ключ зашифрован, а параметр \"CertKeyPassword\" не задан: " +
           c.client_key_encrypted},
  };
  // text starts non-empty so that a passing check can be seen to clear it to "".
  std::string text = "left over";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // wstls_check returns 1 exactly when it writes a message, and every message is a single line.
    EXPECT_EQ(wstls_check(&k.tls, &text), k.text.empty() ? 0 : 1);
    EXPECT_EQ(text, k.text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  // Null settings count as nothing set. A null text pointer still gives the result code.
  EXPECT_EQ(wstls_check(nullptr, &text), 0);
  EXPECT_EQ(text, "");
  const WS_tls bad = Settings(missing, "");
  EXPECT_EQ(wstls_check(&bad, nullptr), 1);
}

TEST_F(WsTls, DescribeSaysHowTheCentreIsChecked) {
  const TestCerts& c = certs();
  const std::string prefix = "Проверка процессинга : ";
  const std::string https = "https://centre.example/api";
  const std::string plain = "http://centre.example/api";
  const std::string pins = serverPin_ + ";" + selfPin_;
  struct Case {
    const char* what;
    WS_tls tls;
    std::string url;
    unsigned flag;
    std::string line;
  };
  const Case cases[] = {
      {"plain http", Settings("", ""), plain, 0,
       "ВНИМАНИЕ, соединение не шифруется (адрес не https)"},
      {"plain http with settings", Settings(c.ca, "", c.client_cert, c.client_key), plain, 1,
       "ВНИМАНИЕ, соединение не шифруется (адрес не https), сертификаты и ключи не применяются"},
      {"nothing set", Settings("", ""), https, 0, "ВНИМАНИЕ, сертификат сервера не проверяется"},
      {"nothing set, capitals, UseTLS 1", Settings("", ""), InCapitals(https), 1,
       "ВНИМАНИЕ, сертификат сервера не проверяется"},
      {"nothing set, capitals", Settings("", ""), InCapitals(https), 0,
       "сертификат и имя сервера проверяются по системным сертификатам ЦС"},
      {"CA file", Settings(c.ca, ""), https, 1,
       "сертификат и имя сервера проверяются по сертификатам ЦС из файла " + c.ca},
      {"CA directory", Settings(c.ca_dir, ""), https, 0,
       "сертификат и имя сервера проверяются по сертификатам ЦС из каталога " + c.ca_dir},
      {"pins", Settings("", pins), https, 0,
       "открытый ключ сервера сверяется с закреплёнными (ключей: 2)"},
      {"CA and a pin", Settings(c.ca, selfPin_), https, 0,
       "сертификат и имя сервера проверяются по сертификатам ЦС из файла " + c.ca +
           ", открытый ключ сверяется с закреплёнными (ключей: 1)"},
      {"client certificate only", Settings("", "", c.client_cert, c.client_key, "секрет 1"), https,
       0, "ВНИМАНИЕ, сертификат сервера не проверяется; клиентский сертификат " + c.client_cert},
      {"CA and client certificate", Settings(c.ca, "", c.client_cert, c.client_key, "секрет 1"),
       https, 0,
       "сертификат и имя сервера проверяются по сертификатам ЦС из файла " + c.ca +
           "; клиентский сертификат " + c.client_cert},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string line = wstls_describe(&k.tls, k.url, k.flag);
    EXPECT_EQ(line, prefix + k.line);
    // The client certificate is named by its path, while the key path and the pass phrase never
    // appear in the line.
    EXPECT_EQ(line.find("секрет"), std::string::npos) << "the pass phrase is never shown";
  }
  // Null settings are described like empty ones.
  EXPECT_EQ(wstls_describe(nullptr, https, 0),
            prefix + "ВНИМАНИЕ, сертификат сервера не проверяется");
}

}  // namespace
