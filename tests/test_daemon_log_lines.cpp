// The operation log as support reads it: one line per entry, each beginning
// with the daemon's stamp, whatever text from outside an entry carries. The
// POS, the centre and the configuration try to write lines of their own
// (line feeds, carriage returns, terminal escapes, bytes that are no UTF-8)
// through the real daemon; the log shows their text escaped, on the line of
// the entry that carried it, and the daemon goes on serving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/pos_reply.h"
#include "support/proc.h"
#include "support/sim_daemon_pos.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kConnect = R"({"TVL":{"Connect":{}}})";
const char* const kReadyLine = "Сервер инициализирован и готов к принятию соединений на порту ";

// A line as the daemon writes one, with a stamp it never writes (the year
// 2001): wherever a log line begins with it, outside text began a line.
const std::string kForgedStamp = "(2001-02-03 04:05:06): ";
const std::string kForged = kForgedStamp + "Статус сохранения : 101";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Every line of `log` is the daemon's own: it begins with a stamp, that
// stamp is not the forged one, and no byte but the line ends is a control
// byte.
void ExpectOnlyDaemonLines(const std::string& log) {
  static const std::regex stamp(R"(^\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\): )");
  ASSERT_FALSE(log.empty());
  for (const std::string& line : lines_of(log)) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << "a line without the stamp: [" << line << "]";
    EXPECT_NE(line.compare(0, kForgedStamp.size(), kForgedStamp), 0) << "a forged line: " << line;
    for (unsigned char c : line) {
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << static_cast<int>(c) << " in: " << line;
    }
  }
}

class LogLines : public SimDaemonPos {
 protected:
  // The next reply, named by ReplyKind.
  std::string nextReply(milliseconds wait = seconds(10)) { return ReplyKind(pos.readLine(wait)); }
  std::string log() { return daemon.process().stdoutText(); }
};

// What the POS sends: each is answered as it deserves, a good request after
// it is served, and the log shows it on the one line of its entry.
TEST_F(LogLines, PosTextCannotBeginALineOfItsOwn) {
  startBoth();
  struct Case {
    const char* name;
    std::string sent;
    const char* reply;
    std::string logged;  // what the log shows of it, escaped
  } cases[] = {
      {"a comment in a served request",
       R"({"TVL": /*)" "\n" + kForged + "\r\n" R"(*/ {"Connect": {}}})", "connect",
       R"(/*\n(2001-02-03 04:05:06): Статус сохранения : 101\r\n*/)"},
      {"text that is not JSON", "hello\n" + kForged + "\n\tbye", "format",
       R"(hello\n(2001-02-03 04:05:06): Статус сохранения : 101\n\tbye)"},
      // Given up after the quiet time: the text is logged as it had arrived.
      {"an unfinished request", "{\"TVL\":\n" + kForged + "\n", "format",
       R"({"TVL":\n(2001-02-03 04:05:06): Статус сохранения : 101)"},
      {"terminal escapes, DEL and bytes that are no UTF-8",
       "{\"TVL\": /* \x1b[2J\x7f \xff\xd0 \xc2\x85 Чек */ {\"Connect\": {}}}", "connect",
       R"(/* \x1B[2J\x7F \xFF\xD0 \xC2\x85 Чек */)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pos.sendRaw(c.sent));
    EXPECT_EQ(nextReply(seconds(5)), c.reply);
    ASSERT_TRUE(pos.sendRaw(kConnect));
    EXPECT_EQ(nextReply(), "connect");
    EXPECT_TRUE(daemon.process().waitForStdout(c.logged, seconds(5))) << log();
  }
  ExpectOnlyDaemonLines(log());
}

// The centre's answer as the debug lines show it, and its refusal text as
// the reply line shows it.
TEST_F(LogLines, CentreTextStaysOnTheLineOfItsEntry) {
  Json::Value debug(Json::objectValue);
  debug["DebugEnable"] = true;
  debug["RetryCount"] = 1;
  startBoth(debug);

  Json::Value answer(Json::objectValue);
  answer["root"] = "Connect";
  answer["body"] = "{\"err\":\"0\",\"errmsg\":\"\"}\r\n" + kForged + "\n\x1b[31m";
  ASSERT_TRUE(sim.setAnswer(answer));
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_NE(nextReply(), "<none>");
  EXPECT_TRUE(daemon.process().waitForStdout(
      R"(DEBUG : ON POST RECV <= {"err":"0","errmsg":""}\r\n(2001-02-03 04:05:06): Статус сохранения : 101\n\x1B[31m)",
      seconds(5)))
      << log();

  // A refusal whose text holds a line feed, a DEL and a C1 control: JSON
  // carries them to the POS escaped or raw, the log shows no raw one.
  answer = Json::Value(Json::objectValue);
  answer["root"] = "Connect";
  answer["fields"]["err"] = "7";
  answer["fields"]["errmsg"] = "Отказ\n" + kForged + "\x7f\xc2\x9b";
  ASSERT_TRUE(sim.setAnswer(answer));
  ASSERT_TRUE(pos.sendRaw(kConnect));
  const std::optional<std::string> refused = pos.readLine(seconds(10));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(Contains(*refused, "Отказ")) << *refused;
  EXPECT_TRUE(daemon.process().waitForStdout(R"(\x7F\xC2\x9B)", seconds(5))) << log();

  ASSERT_TRUE(sim.setAnswer(R"({"root":"Connect"})"));
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
  ExpectOnlyDaemonLines(log());
}

// Configuration values that reach the log at start-up: the name of the
// configuration file, the centre's URL, the allow-list text.
TEST(LogLinesAtStartUp, ConfigurationTextCannotBeginALineOfItsOwn) {
  struct Case {
    const char* name;
    const char* key;  // the key that carries the forged text; "" for none
    bool starts;
    std::string logged;
  } cases[] = {
      {"the configuration file's name", "", true,
       R"(tavrel\n(2001-02-03 04:05:06): Статус сохранения : 101\n.conf)"},
      {"the URL", "ConnectionString", true,
       R"(http://127.0.0.1:1/\n(2001-02-03 04:05:06): Статус сохранения : 101\n)"},
      // Quoted as JSON in its refusal: the backslashes of JSON's "\n" are
      // doubled, so that they do not read as line feeds.
      {"the allow-list", "AllowedClients", false,
       R"("127.0.0.1\\n(2001-02-03 04:05:06): Статус сохранения : 101\\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NorvalenDaemon daemon;
    Json::Value extra(Json::objectValue);
    extra["ConnectTimeout"] = 1;
    extra["SendRecvTimeout"] = 1;
    extra["RetryCount"] = 1;
    const std::string forged = "\n" + kForged + "\n";
    if (std::string(c.key) == "ConnectionString") extra[c.key] = "http://127.0.0.1:1/" + forged;
    if (std::string(c.key) == "AllowedClients") extra[c.key] = "127.0.0.1" + forged;
    const std::string written = daemon.writeConfig("http://127.0.0.1:1/", extra);
    std::string config = written;
    if (*c.key == '\0') {
      config = daemon.dir().file("tavrel" + forged + ".conf");
      ASSERT_EQ(std::rename(written.c_str(), config.c_str()), 0);
    }
    ASSERT_TRUE(daemon.launch({"-d", "-c", config}));
    if (c.starts) {
      EXPECT_TRUE(daemon.process().waitForStdout(kReadyLine, seconds(15))) << daemon.error();
      EXPECT_TRUE(daemon.stop());
    } else {
      EXPECT_EQ(daemon.process().wait(seconds(15)), ExitStatus::Exited(1)) << daemon.error();
      ExpectOnlyDaemonLines(daemon.process().stderrText());
    }
    EXPECT_TRUE(Contains(daemon.process().stdoutText(), c.logged)) << daemon.error();
    ExpectOnlyDaemonLines(daemon.process().stdoutText());
  }
}

}  // namespace
