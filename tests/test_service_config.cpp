// Configuration keys, derived paths and the command line, driven through the
// library functions the daemon's start-up uses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "service/options.h"
#include "service/paths.h"
#include "service/startup.h"
#include "support/json_text.h"
#include "support/tempdir.h"
#include "util/json_value.h"

namespace {

TEST(ConfigKeys, TableHoldsAllKeysInOrderAndEnds) {
  int rows = 0;
  while (wsConfig[rows].name != nullptr) ++rows;
  EXPECT_EQ(rows, 28);
  EXPECT_STREQ(wsConfig[0].name, "Host");
  EXPECT_STREQ(wsConfig[27].name, "DataBaseFile");
  // Lookup is an exact string compare, so a lower-case spelling of a table key finds no row.
  EXPECT_EQ(findParamOptions("port"), nullptr);  // names are case-sensitive
  // A null name returns null rather than being compared.
  EXPECT_EQ(findParamOptions(nullptr), nullptr);
  ASSERT_NE(findParamOptions("RetryCount"), nullptr);
  // The default sits in the row as text, so "2" is compared as a string, not as the number 2.
  EXPECT_STREQ(findParamOptions("RetryCount")->defaultText, "2");
}

// getConfVal turns any JSON kind into text; the default it falls back on comes from the key's
// table row when there is one, otherwise from the caller's third argument.
TEST(ConfigKeys, JsonKindsBecomeKeyText) {
  struct Case {
    const char* conf;
    const char* key;
    const char* expected;
  } cases[] = {
      // flags
      {R"({"UseTLS": true})", "UseTLS", "1"},
      {R"({"UseTLS": false})", "UseTLS", "0"},
      {R"({"UseTLS": 5})", "UseTLS", "1"},
      {R"({"UseTLS": -1})", "UseTLS", "0"},
      {R"({"UseTLS": 0})", "UseTLS", "0"},
      {R"({"UseTLS": 2.5})", "UseTLS", "0"},          // keeps the default "0"
      {R"({"CheckPmtJsonRoot": 2.5})", "CheckPmtJsonRoot", "1"},  // default "1"
      {R"({"UseTLS": "yes"})", "UseTLS", "1"},
      {R"({"UseTLS": "Да"})", "UseTLS", "0"},         // str2bool knows no Russian
      {R"({"DebugEnable": [1]})", "DebugEnable", "0"},
      // integers
      {R"({"Port": "12abc"})", "Port", "12"},
      {R"({"Port": 12.9})", "Port", "12"},
      {R"({"Port": "abc"})", "Port", "0"},
      {R"({"Port": null})", "Port", "54122"},
      {R"({})", "RetryCount", "2"},
      // texts
      {R"({"LogPath": ""})", "LogPath", ""},          // table key: empty stays empty
      {R"({"Terminal": ""})", "Terminal", "dflt"},    // other key: caller's default
      {R"({"Terminal": 42})", "Terminal", "42"},
      {R"({"Terminal": {"a": 1}})", "Terminal", "dflt"},
      {R"({})", "Terminal", "dflt"},
      {R"({})", "PmtJsonRootName", "TVL"},
      {R"({})", "ConnectionString", ""},
      {R"({"Host": true})", "Host", "1"},
  };
  for (const Case& c : cases) {
    // "dflt" only shows up where the key has no table row, as in the Terminal cases; table keys
    // fall back to their own defaultText instead.
    EXPECT_EQ(getConfVal(c.key, ParseJson(c.conf), "dflt"), c.expected) << c.conf << " " << c.key;
  }
  // A null key gives the empty string, not the caller's default.
  EXPECT_EQ(getConfVal(nullptr, ParseJson("{}"), "dflt"), "");
}

// A top-level array or number holds no members, so Port falls to its table default, 54122, while
// Terminal, which has no row, takes the caller's "x".
TEST(ConfigKeys, NonObjectConfigurationHoldsNoKeys) {
  EXPECT_EQ(getConfVal("Port", ParseJson("[1,2]"), ""), "54122");
  EXPECT_EQ(getConfVal("Terminal", ParseJson("7"), "x"), "x");
}

TEST(ConfigFile, ReadsCommentsAndReportsParseErrors) {
  // mkstemp rewrites the trailing XXXXXX in place, so the template has to be a writable array, not
  // a string literal.
  char path[] = "/tmp/norvalen-conf-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // fdopen takes over the descriptor, so the fclose below closes it too.
  FILE* f = fdopen(fd, "w");
  // A block comment before the object and a line comment after a member must both be accepted by
  // the reader.
  std::fputs("/* shop 12 */ {\n \"Port\": 5000, // listening\n \"Terminal\": \"T1\"\n}\n", f);
  std::fclose(f);
  Json::Value conf;
  EXPECT_TRUE(readJsonConfFile(path, conf));
  EXPECT_EQ(getConfVal("Port", conf, ""), "5000");
  EXPECT_TRUE(FileExists(path));

  // Reopening with "w" truncates the same file; the object written next is cut off after a comma,
  // so parsing fails.
  f = std::fopen(path, "w");
  std::fputs("{\"Port\": 5000,", f);
  std::fclose(f);
  Json::Value broken;
  EXPECT_FALSE(readJsonConfFile(path, broken));
  std::remove(path);
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(readJsonConfFile(nullptr, broken));
  EXPECT_FALSE(readJsonConfFile(path, broken));
  // Once the file is gone, findConfigFile hands back an empty name for it.
  EXPECT_EQ(findConfigFile(true, path), "");
}

// Each case gives the pid, db, log and err paths derivePaths should build. A relative LogFile is
// joined to the log directory and an absolute one is kept as is. An empty LogPath leaves the err
// file in the default directory, and an absolute DataBaseFile ignores DbPath.
TEST(DerivedPaths, DefaultsAndOverrides) {
  struct Case {
    const char* conf;
    const char* pid;
    const char* db;
    const char* log;
    const char* err;
  } cases[] = {
      {"{}", "/var/opt/norvalen/run/norvalen.pid", "/var/opt/norvalen/db/tavrel.db3",
       "/var/opt/norvalen/log/norvalen.log", "/var/opt/norvalen/log/norvalen.err"},
      {R"({"LogFile": "pos.log", "ErrorFile": "/tmp/e.err"})", "/var/opt/norvalen/run/norvalen.pid",
       "/var/opt/norvalen/db/tavrel.db3", "/var/opt/norvalen/log/pos.log", "/tmp/e.err"},
      {R"({"LogFile": "/tmp/pos.log", "LogPath": ""})", "/var/opt/norvalen/run/norvalen.pid",
       "/var/opt/norvalen/db/tavrel.db3", "/tmp/pos.log", "/var/opt/norvalen/log/norvalen.err"},
      {R"({"DbPath": "/data", "DataBaseFile": "x.db3", "RunPath": "/run/n"})", "/run/n/norvalen.pid",
       "/data/x.db3", "/var/opt/norvalen/log/norvalen.log", "/var/opt/norvalen/log/norvalen.err"},
      {R"({"DbPath": "/data", "DataBaseFile": "/srv/j.db3", "LogPath": "/l"})",
       "/var/opt/norvalen/run/norvalen.pid", "/srv/j.db3", "/l/norvalen.log", "/l/norvalen.err"},
  };
  for (const Case& c : cases) {
    // The program name is the stem of the pid, log and err files; the database name does not take
    // it, as the pos2 case below shows.
    FilePaths p = derivePaths("norvalen", ParseJson(c.conf));
    EXPECT_EQ(p.pidFile, c.pid) << c.conf;
    EXPECT_EQ(p.dbFile, c.db) << c.conf;
    EXPECT_EQ(p.logFile, c.log) << c.conf;
    EXPECT_EQ(p.errFile, c.err) << c.conf;
  }
  // A copy under another name names its own files but shares the journal.
  FilePaths copy = derivePaths("pos2", ParseJson("{}"));
  EXPECT_EQ(copy.pidFile, "/var/opt/norvalen/run/pos2.pid");
  // The dbg file follows the same rule as log and err: program name as stem, default log
  // directory.
  EXPECT_EQ(copy.dbgFile, "/var/opt/norvalen/log/pos2.dbg");
  EXPECT_EQ(copy.dbFile, "/var/opt/norvalen/db/tavrel.db3");
}

// A nonzero command-line port wins. Otherwise Port is read, and a zero result falls back to 54122:
// "abc" reads as 0 and "" as nothing, so both give 54122.
TEST(ListeningPort, CommandLineWinsThenConfigurationThenDefault) {
  EXPECT_EQ(settlePort(4464, ParseJson(R"({"Port": 6000})")), 4464);
  EXPECT_EQ(settlePort(0, ParseJson(R"({"Port": 6000})")), 6000);
  EXPECT_EQ(settlePort(0, ParseJson(R"({"Port": "abc"})")), 54122);
  EXPECT_EQ(settlePort(0, ParseJson(R"({"Port": ""})")), 54122);
  // 70000 is out of the port range and settles to 4464, the same value parseOptions gives for "-p
  // 70000".
  EXPECT_EQ(settlePort(0, ParseJson(R"({"Port": 70000})")), 4464);
  EXPECT_EQ(settlePort(0, ParseJson("{}")), 54122);
}

// getopt_long wants mutable words.
struct Argv {
  // Owns the text; ptrs points into these buffers, so words must not grow once ptrs is built.
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& s : words) ptrs.push_back(&s[0]);
    // getopt_long expects argv[argc] to be a null pointer.
    ptrs.push_back(nullptr);
  }
  // Counts the words only, not the trailing null.
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

// Each call parses into a fresh StartOptions; status, when given, receives parseOptions' return
// code.
StartOptions parsed(std::vector<std::string> words, int* status = nullptr) {
  Argv a(std::move(words));
  StartOptions o;
  int rc = parseOptions(a.argc(), a.argv(), &o);
  if (status) *status = rc;
  return o;
}

TEST(CommandLine, OptionsSetTheirValues) {
  // "-dt" groups two short flags: d clears detach and t turns TLS on.
  StartOptions o = parsed({"norvalen", "-dt", "-p", "70000", "--url=http://c/x", "-U", "u1",
                           "-s", "pw", "-A", "/a.pem", "-K", "/k.pem", "-C", "/ca", "stray"});
  EXPECT_FALSE(o.detach);
  EXPECT_TRUE(o.tlsEnable);
  EXPECT_EQ(o.p_opt_tls, 1);
  EXPECT_EQ(o.crmServPort, 4464);
  EXPECT_EQ(o.p_opt_connect.text, "http://c/x");

  Json::Value conf = ParseJson(R"({"UseTLS": false, "UserId": "old", "UserPass": "old"})");
  // applyOptions writes each given option over its key, so the old UseTLS, UserId and UserPass are
  // replaced.
  applyOptions(o, conf);
  EXPECT_EQ(conf["UseTLS"], Json::Value(true));
  EXPECT_EQ(conf["ConnectionString"], Json::Value("http://c/x"));
  EXPECT_EQ(conf["UserId"], Json::Value("u1"));
  EXPECT_EQ(conf["UserPass"], Json::Value("pw"));
  EXPECT_EQ(conf["CertFilePath"], Json::Value("/a.pem"));
  EXPECT_EQ(conf["CertKeyFile"], Json::Value("/k.pem"));
  EXPECT_EQ(conf["CertsCAPath"], Json::Value("/ca"));
}

TEST(CommandLine, NotlsWritesFalseAndUntouchedKeysStay) {
  // "-n" counts as a TLS option that writes false. Keys with no option given keep their values,
  // and absent keys are not created.
  StartOptions o = parsed({"norvalen", "-n", "-U", "only"});
  Json::Value conf = ParseJson(R"({"UseTLS": true, "UserPass": "kept"})");
  applyOptions(o, conf);
  EXPECT_EQ(conf["UseTLS"], Json::Value(false));
  EXPECT_EQ(conf["UserId"], Json::Value("only"));
  EXPECT_EQ(conf["UserPass"], Json::Value("kept"));
  EXPECT_FALSE(conf.isMember("ConnectionString"));
}

// A syntax error keeps none of the keys the reader delivered before it (a
// key after the mistake may be the CA path), and the reader's own words say
// where, on one line that a refusal can carry.
TEST(ConfigFile, SyntaxErrorKeepsNoKeyAndSaysWhereOnOneLine) {
  // Each case holds a broken file and the one-line message the reader must give. The third joins
  // two locations in one line, and an empty file is a syntax error too.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{\"Port\": 5000,\n \"Host\": \n}",
       "Line 3, Column 1: Syntax error: value, object or array expected."},
      {"{\"Host\": \"h\" \"Port\": 5000}",
       "Line 1, Column 14: Missing ',' or '}' in object declaration"},
      {"// shop\n{\"Port\": 5001, \"Terminal\": \"\\u12\"}",
       "Line 2, Column 28: Bad unicode escape sequence in string: four digits expected. "
       "See Line 2, Column 31 for detail."},
      {"", "Line 1, Column 1: Syntax error: value, object or array expected."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.writeFile("tavrel.conf", c.text);
    Json::Value conf(Json::objectValue);
    // The Port already present must be gone after the failed read, which proves the target is
    // emptied rather than merged.
    conf["Port"] = 6000;  // the caller's value is not mixed in
    // "stale" must be overwritten with the message, not appended to.
    std::string errors = "stale";
    EXPECT_FALSE(readJsonConfFile(path.c_str(), conf, &errors));
    EXPECT_EQ(errors, c.message);
    EXPECT_TRUE(conf.isObject());
    EXPECT_TRUE(conf.empty()) << JsonOut(conf, false);
    // With conf left empty, Port reads its table default.
    EXPECT_EQ(getConfVal("Port", conf, ""), "54122");
  }
  // A file that reads leaves no message behind.
  const std::string good = dir.writeFile("good.conf", "{\"Port\": 5002}");
  Json::Value conf;
  std::string errors = "stale";
  EXPECT_TRUE(readJsonConfFile(good.c_str(), conf, &errors));
  // A successful read clears the earlier "stale" text.
  EXPECT_EQ(errors, "");
  EXPECT_EQ(getConfVal("Port", conf, ""), "5002");
}

// A file that cannot be read whole configures nothing: not the keys before
// nesting too deep for the reader, nor those of a file too big to hold.
TEST(ConfigFile, UnreadableFileIsAnEmptyConfigurationWithItsReason) {
  TempDir dir;
  // 100000 nested brackets go past what the reader will nest, while the text stays far under the
  // size cap.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The 13-byte head, kConfFileMaxBytes blanks and "}" make the file 14 bytes over the cap.
  const std::string big = "{\"Port\": 5003" + std::string(kConfFileMaxBytes, ' ') + "}";
  struct Case {
    std::string name;
    std::string path;
    // An empty says matches any message, since find("") returns 0; the deep cases only need some
    // reason to be given.
    std::string says;  // part of the message
  } cases[] = {
      {"nesting too deep", dir.writeFile("deep.conf", "{\"Port\": 5004, \"x\": " + deep + "}"), ""},
      {"bare deep nesting", dir.writeFile("bare.conf", deep), ""},
      {"too big", dir.writeFile("big.conf", big), std::to_string(kConfFileMaxBytes)},
      {"missing", dir.file("missing.conf"), std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value conf(Json::objectValue);
    conf["Port"] = 6000;  // what the caller held is not kept either
    std::string errors;
    EXPECT_FALSE(readJsonConfFile(c.path.c_str(), conf, &errors));
    EXPECT_TRUE(conf.isObject());
    EXPECT_TRUE(conf.empty());
    EXPECT_EQ(getConfVal("Port", conf, ""), "54122");
    EXPECT_FALSE(errors.empty());
    // The reason must fit on one line, whatever its cause.
    EXPECT_EQ(errors.find('\n'), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
  }
  Json::Value conf;
  std::string errors;
  EXPECT_FALSE(readJsonConfFile(nullptr, conf, &errors));
  EXPECT_FALSE(errors.empty());

  // The largest file that is read.
  const std::string head = "{\"Port\": 5003";
  // 13 bytes of head, kConfFileMaxBytes − 14 blanks and one "}" come to exactly kConfFileMaxBytes,
  // so the cap itself is still read.
  const std::string text = head + std::string(kConfFileMaxBytes - head.size() - 1, ' ') + "}";
  ASSERT_EQ(text.size(), kConfFileMaxBytes);
  const std::string largest = dir.writeFile("largest.conf", text);
  EXPECT_TRUE(readJsonConfFile(largest.c_str(), conf, &errors)) << errors;
  EXPECT_EQ(getConfVal("Port", conf, ""), "5003");
}

TEST(CommandLine, PasswdSetsThePasswordLikeS) {
  // The short and long spellings must both set given and the text, as -s does.
  for (const char* form : {"-P", "--passwd"}) {
    int rc = -1;
    StartOptions o = parsed({"norvalen", form, "secret"}, &rc);
    EXPECT_EQ(rc, 0) << form;
    EXPECT_TRUE(o.p_opt_pass.given);
    EXPECT_EQ(o.p_opt_pass.text, "secret");
  }
}

TEST(CommandLine, PortTextReadLikeAtoi) {
  // Digits are read like atoi: no digits gives 0, and " 81x" skips the blank and stops at x,
  // giving 81.
  EXPECT_EQ(parsed({"norvalen", "-p", "abc"}).crmServPort, 0);
  EXPECT_EQ(parsed({"norvalen", "-p", "0"}).crmServPort, 0);
  EXPECT_EQ(parsed({"norvalen", "-p", " 81x"}).crmServPort, 81);
}

TEST(CommandLine, TlsCountAndStops) {
  // p_opt_tls counts every TLS option.
  EXPECT_EQ(parsed({"norvalen", "-t", "-t"}).p_opt_tls, 2);
  // "--notls" adds to the same counter as "--tls", giving 2.
  EXPECT_EQ(parsed({"norvalen", "--tls", "--notls"}).p_opt_tls, 2);
  StartOptions h = parsed({"norvalen", "-h", "-x"});
  // After "-h" the state is EXEC_HELP, and the unknown "-x" behind it does not change that.
  EXPECT_EQ(h.execState, EXEC_HELP);
  int rc = 0;
  parsed({"norvalen", "-x"}, &rc);
  // An unknown option returns 1.
  EXPECT_EQ(rc, 1);
  parsed({"norvalen", "-p"}, &rc);
  // "-p" with no value after it also returns 1.
  EXPECT_EQ(rc, 1);
}

}  // namespace
