// Transfers that fail, as the real daemon meets them over TCP: a failed
// transfer (a redirection loop, a time-out, an answer cut short) leaves the
// next call a clean start, so the next command reaches a working centre at
// its first attempt; the redirections followed are in the operation log;
// and a transfer that fails says why in both logs, in libcurl's and
// OpenSSL's words, while the reply keeps its "CURL-000NN" text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/daemon_process.h"
#include "support/http_test_server.h"
#include "support/keepalive_centre.h"
#include "support/sim_daemon_pos.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "support/test_certs.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

const char kPayBonus[] =
    R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95",)"
    R"("base_price":"100","cnt":"2"}],"Transact":{"DateTime":"20261211100000","Location":"12"}}}})";

// The first member of a request body: the command the centre is asked for.
std::string RootOf(const std::string& body) {
  Json::Value request;
  if (JsonParse(body, request) && request.isObject() && !request.getMemberNames().empty()) {
    return request.getMemberNames().front();
  }
  return "";
}

// How the centre fails a PayBonus; every other command gets its success.
enum class Fault { kRedirectLoop, kTimeOut, kCutAnswer };

// A centre on loopback that fails every PayBonus in the way it is told and
// answers everything else; it counts the requests of each command.
class FaultyCentre {
 public:
  explicit FaultyCentre(Fault fault) : fault_(fault) {
    server_.http().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string root = RootOf(req.body);
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++requests_[root];
      }
      if (root != "PayBonus") {
        res.set_content(CentreSuccessAnswer(req.body), "application/json");
        return;
      }
      switch (fault_) {
        case Fault::kRedirectLoop:
          res.status = 307;
          res.set_header("Location", "/");
          return;
        case Fault::kTimeOut:
          // Past the daemon's transfer limit of 1 s ("SendRecvTimeout").
          std::this_thread::sleep_for(seconds(3));
          res.set_content(CentreSuccessAnswer(req.body), "application/json");
          return;
        case Fault::kCutAnswer:
          // Says 400 bytes, sends 10, closes.
          res.set_content_provider(400, "application/json",
                                   [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write("{\"err\":\"0\"", 10);
                                     return true;
                                   });
          return;
      }
    });
  }
  bool start() { return server_.start(); }
  std::string url() const { return server_.url(); }
  int requests(const std::string& root) {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_[root];
  }

 private:
  Fault fault_;
  LoopbackHttpServer server_;
  std::mutex mu_;
  std::map<std::string, int> requests_;
};

Json::Value Ask(TcpClient& pos, const std::string& request, const std::string& command) {
  return AskReply(pos, request, seconds(30))["TVL"][command];
}

TEST(TransferFaults, AFailedTransferLeavesTheNextCallACleanStart) {
  struct Case {
    const char* what;
    Fault fault;
    const char* reason;  // libcurl's words in the error log
  } cases[] = {
      {"a redirection loop", Fault::kRedirectLoop, "Maximum (10) redirects followed"},
      {"a time-out", Fault::kTimeOut, "Operation timed out after"},
      {"an answer cut short", Fault::kCutAnswer, "transfer closed with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyCentre centre(c.fault);
    ASSERT_TRUE(centre.start());
    Json::Value extra(Json::objectValue);
    extra["SendRecvTimeout"] = 1;
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(centre.url(), extra)) << daemon.error();
    TcpClient pos;
    ASSERT_TRUE(pos.connect(daemon.port()));

    Json::Value paid = Ask(pos, kPayBonus, "PayBonus");
    EXPECT_EQ(paid["Offline"], "1") << paid;
    EXPECT_EQ(paid["errInfo"].asString().compare(0, 5, "CURL-"), 0) << paid;

    // The configured "RetryCount" 2 allows one request per command: each
    // must reach the centre with that one.
    const int connectsBefore = centre.requests("Connect");
    Json::Value connect = Ask(pos, R"({"TVL":{"Connect":{}}})", "Connect");
    EXPECT_EQ(connect["err"], "0") << connect;
    EXPECT_EQ(centre.requests("Connect"), connectsBefore + 1);
    Json::Value card = Ask(pos, R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})", "CardInfo");
    EXPECT_EQ(card["err"], "0") << card;
    EXPECT_FALSE(card.isMember("Offline")) << card;
    EXPECT_EQ(centre.requests("CardInfo"), 1);

    const std::string out = daemon.process().stdoutText();
    const std::string err = daemon.process().stderrText();
    EXPECT_EQ(CountOf(out, "Попытка :[2/"), 0u) << out;
    const std::string failure = "Ошибка обмена с процессингом : " + paid["errInfo"].asString();
    EXPECT_NE(err.find(failure + " : " + c.reason), std::string::npos) << err;
    EXPECT_NE(out.find(failure + " : " + c.reason), std::string::npos) << out;
    if (c.fault == Fault::kRedirectLoop) {
      EXPECT_EQ(centre.requests("PayBonus"), 11) << "the first request and ten redirections";
      EXPECT_EQ(CountOf(out, "Перенаправление процессингом : HTTP 307 на /\n"), 10u) << out;
    }
  }
}

TEST(TransferFaults, ACertificateFailureNamesItsReason) {
  TempDir dir;
  TestCerts certs;
  std::string error;
  ASSERT_TRUE(MakeTestCerts(dir.path(), &certs, &error)) << error;
  struct Case {
    const char* what;
    std::string cert, key, trusted;
    const char* reason;
  } cases[] = {
      {"an expired certificate", certs.expired_cert, certs.expired_key, certs.ca,
       "certificate has expired"},
      {"another host's certificate", certs.wrong_host_cert, certs.wrong_host_key, certs.ca,
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"a CA the daemon does not trust", certs.server_cert, certs.server_key, certs.other_ca,
       "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer centre(c.cert, c.key);
    std::atomic<int> received{0};
    centre.http().Post("/", [&received](const httplib::Request& req, httplib::Response& res) {
      ++received;
      res.set_content(CentreSuccessAnswer(req.body), "application/json");
    });
    ASSERT_TRUE(centre.start());
    Json::Value extra(Json::objectValue);
    extra["CertsCAPath"] = c.trusted;
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(centre.url(), extra)) << daemon.error();
    TcpClient pos;
    ASSERT_TRUE(pos.connect(daemon.port()));
    Json::Value card = Ask(pos, R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})", "CardInfo");
    // The reply keeps its form; the reason is for the logs.
    EXPECT_EQ(card["errInfo"], "CURL-00060 SSL peer certificate or SSH remote key was not OK")
        << card;
    EXPECT_EQ(received, 0);
    const std::string line = "Ошибка обмена с процессингом : CURL-00060 ";
    const std::string err = daemon.process().stderrText();
    const std::string out = daemon.process().stdoutText();
    for (const std::string* log : {&err, &out}) {
      const size_t at = log->find(line);
      ASSERT_NE(at, std::string::npos) << *log;
      const std::string logged = log->substr(at, log->find('\n', at) - at);
      EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    }
  }
}

}  // namespace
