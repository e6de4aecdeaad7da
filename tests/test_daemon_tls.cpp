// The daemon and an HTTPS centre, with certificates the test makes: the
// daemon talks to the centre it was told to trust, by CA or by pinned key,
// shows its client certificate to a centre that asks for one, says at
// start-up how the centre is checked, and refuses to start with settings
// that cannot work. A centre that fails the check never receives a body.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "support/test_certs.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

const char kPayBonus[] =
    R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95",)"
    R"("base_price":"100","cnt":"2"}],"Transact":{"DateTime":"20261211100000","Location":"12"}}}})";

// The requests the simulator recorded (its record file: the control calls
// of an HTTPS simulator that asks for client certificates cannot be made
// without one).
int Recorded(const TavrelSim& sim) {
  std::optional<std::string> text = ReadFile(sim.recordPath());
  if (!text) return 0;
  int lines = 0;
  for (char c : *text) lines += c == '\n';
  return lines;
}

class DaemonTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeTestCerts(dir.path(), &certs, &error)) << error;
  }
  // The PayBonus reply of a daemon started with `extra` and `args` against
  // `sim`; *started is false when it did not start.
  Json::Value payThrough(const TavrelSim& sim, const Json::Value& extra,
                         const std::vector<std::string>& args, NorvalenDaemon* daemon) {
    if (!daemon->start(sim.url(), extra, args)) {
      ADD_FAILURE() << daemon->error();
      return Json::Value();
    }
    TcpClient pos;
    EXPECT_TRUE(pos.connect(daemon->port()));
    EXPECT_TRUE(pos.sendRaw(kPayBonus));
    std::optional<std::string> line = pos.readLine(seconds(20));
    Json::Value reply;
    if (!line || !JsonParse(*line, reply)) return Json::Value();
    return reply["TVL"]["PayBonus"];
  }

  TempDir dir;
  TestCerts certs;
};

TEST_F(DaemonTls, TheCentreIsCalledOnlyWhenItPassesTheCheckAskedFor) {
  TavrelSim centre;
  ASSERT_TRUE(centre.start("", {"--cert", certs.server_cert, "--key", certs.server_key}))
      << centre.error();
  std::string error;
  const std::string rightPin = PublicKeyPin(certs.server_cert, &error);
  const std::string wrongPin = PublicKeyPin(certs.self_cert, &error);
  ASSERT_FALSE(rightPin.empty()) << error;
  ASSERT_FALSE(wrongPin.empty()) << error;

  struct Case {
    const char* what;
    const char* key;  // configuration key, or null
    std::string value;
    std::vector<std::string> args;
    bool passes;
    const char* logged;  // a piece of the start-up line
  } cases[] = {
      {"the right CA", "CertsCAPath", certs.ca, {}, true, certs.ca.c_str()},
      {"the right CA given with -C", nullptr, "", {"-C", certs.ca}, true, certs.ca.c_str()},
      {"the right CA directory", "CertsCAPath", certs.ca_dir, {}, true, certs.ca_dir.c_str()},
      {"another CA", "CertsCAPath", certs.other_ca, {}, false, certs.other_ca.c_str()},
      {"the right pin", "PinnedPublicKey", rightPin, {}, true, "Проверка процессинга : "},
      {"a wrong pin", "PinnedPublicKey", wrongPin, {}, false, "Проверка процессинга : "},
      {"nothing asked: not checked, as always", nullptr, "", {}, true, "не проверяется"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = centre.stats()["requests"].asInt();
    Json::Value extra(Json::objectValue);
    if (c.key) extra[c.key] = c.value;
    NorvalenDaemon daemon;
    Json::Value slot = payThrough(centre, extra, c.args, &daemon);
    const int received = centre.stats()["requests"].asInt() - before;
    if (c.passes) {
      EXPECT_EQ(slot["err"], "0") << slot;
      EXPECT_EQ(received, 2) << "the start-up check and the payment";
    } else {
      EXPECT_EQ(slot["Offline"], "1") << slot;
      EXPECT_EQ(slot["errInfo"].asString().compare(0, 5, "CURL-"), 0) << slot;
      EXPECT_EQ(received, 0) << "a centre that fails the check must receive nothing";
    }
    const std::string out = daemon.process().stdoutText();
    EXPECT_NE(out.find("Проверка процессинга : "), std::string::npos) << out;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
  }
}

TEST_F(DaemonTls, ACentreThatAsksForAClientCertificateGetsTheConfiguredOne) {
  TavrelSim centre;
  ASSERT_TRUE(centre.start("", {"--cert", certs.server_cert, "--key", certs.server_key,
                                "--client-ca", certs.client_ca}))
      << centre.error();
  struct Case {
    const char* what;
    Json::Value extra;
    std::vector<std::string> args;
    bool passes;
  };
  Json::Value none(Json::objectValue);
  Json::Value keys(Json::objectValue);
  keys["CertFilePath"] = certs.client_cert;
  keys["CertKeyFile"] = certs.client_key;
  keys["CertsCAPath"] = certs.ca;
  Json::Value encrypted = keys;
  encrypted["CertKeyFile"] = certs.client_key_encrypted;
  encrypted["CertKeyPassword"] = certs.client_key_phrase;
  const Case cases[] = {
      {"no client certificate", none, {}, false},
      {"certificate and key", keys, {}, true},
      {"encrypted key with its pass phrase", encrypted, {}, true},
      {"certificate and key given with -A and -K", none,
       {"-A", certs.client_cert, "-K", certs.client_key}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = Recorded(centre);
    NorvalenDaemon daemon;
    Json::Value slot = payThrough(centre, c.extra, c.args, &daemon);
    if (c.passes) {
      EXPECT_EQ(slot["err"], "0") << slot;
      EXPECT_EQ(Recorded(centre), before + 2);
    } else {
      EXPECT_EQ(slot["Offline"], "1") << slot;
      EXPECT_EQ(Recorded(centre), before) << "the centre took a request it should refuse";
    }
  }
}

TEST_F(DaemonTls, SettingsThatCannotWorkStopTheStart) {
  struct Case {
    const char* key;
    std::string value;
    const char* said;
  } cases[] = {
      {"CertsCAPath", dir.file("missing-ca.pem"), "\"CertsCAPath\""},
      {"PinnedPublicKey", "sha1//abc", "\"PinnedPublicKey\""},
      {"CertKeyFile", certs.client_key, "\"CertKeyFile\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    NorvalenDaemon daemon;
    Json::Value extra(Json::objectValue);
    extra[c.key] = c.value;
    daemon.writeConfig("https://127.0.0.1:1/", extra);
    ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
    std::optional<ExitStatus> status = daemon.process().wait(seconds(10));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 1);
    const std::string err = daemon.process().stderrText();
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    // One line: the reason, time-stamped.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
