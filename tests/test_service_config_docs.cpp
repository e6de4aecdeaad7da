// The shipped configurations describe themselves: every key the daemon
// reads stands in packaging/tavrel.conf and examples/tavrel.conf with a
// comment giving its default and the command-line option that overrides it,
// and both files still load. The keys the daemon reads are taken from its
// key table and from the reads in its sources, so a key added to the code
// and not to the files fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/config.h"
#include "runner/runner.h"
#include "support/tempdir.h"

namespace {

std::string Source(const std::string& relative) {
  return std::string(NORVALEN_SOURCE_DIR) + "/" + relative;
}

// Every key name the daemon's sources read through the configuration
// readers, and every row of the key table.
std::set<std::string> KeysTheDaemonReads() {
  std::set<std::string> keys;
  for (const wsConfigParam* row = wsConfig; row->name != nullptr; ++row) keys.insert(row->name);
  const std::regex reads(
      R"re((?:setting|flag_setting|int_setting|getConfVal|readStrictFlag|readStrictSeconds)\(\s*"([A-Za-z]+)")re");
  const std::regex keyText(R"re(key_text\([^,()]*,\s*"([A-Za-z]+)")re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Source("src"))) {
    if (!entry.is_regular_file()) continue;
    std::optional<std::string> text = ReadFile(entry.path().string());
    if (!text) continue;
    for (const std::regex* pattern : {&reads, &keyText}) {
      for (std::sregex_iterator it(text->begin(), text->end(), *pattern), end; it != end; ++it) {
        keys.insert((*it)[1].str());
      }
    }
  }
  return keys;
}

// The options that override keys, as the help text names them.
const std::map<std::string, std::vector<std::string>> kOptions = {
    {"ConnectionString", {"-u"}}, {"UseTLS", {"-t", "-n"}}, {"CertFilePath", {"-A"}},
    {"CertKeyFile", {"-K"}},      {"CertsCAPath", {"-C"}},  {"UserId", {"-U"}},
    {"UserPass", {"-s"}},         {"Port", {"-p"}},
};

// The comment nearest before the line of member `key`: "" when there is none.
std::string CommentBefore(const std::string& text, const std::string& key) {
  const size_t member = text.find("\"" + key + "\":");
  if (member == std::string::npos) return "";
  const size_t close = text.rfind("*/", member);
  if (close == std::string::npos) return "";
  const size_t open = text.rfind("/*", close);
  return open == std::string::npos ? "" : text.substr(open, close + 2 - open);
}

TEST(ShippedConfiguration, DescribesEveryKeyTheDaemonReadsAndStillLoads) {
  const std::set<std::string> keys = KeysTheDaemonReads();
  // The scan itself must work: keys read outside the table are among them.
  for (const char* known : {"KeepAlive", "ListenAddress", "AllowedClients", "PinnedPublicKey",
                            "Terminal", "Locaion", "ProductIdLength"}) {
    EXPECT_EQ(keys.count(known), 1u) << known << " not found among the reads";
  }
  for (const char* file : {"packaging/tavrel.conf", "examples/tavrel.conf"}) {
    SCOPED_TRACE(file);
    std::string errors;
    Json::Value conf;
    ASSERT_TRUE(readJsonConfFile(Source(file).c_str(), conf, &errors)) << errors;
    ASSERT_TRUE(conf.isObject());
    const std::string text = *ReadFile(Source(file));
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      EXPECT_TRUE(conf.isMember(key)) << "no member for the key";
      const std::string comment = CommentBefore(text, key);
      EXPECT_NE(comment.find("Default:"), std::string::npos) << comment;
      EXPECT_NE(comment.find("Option:"), std::string::npos) << comment;
      auto options = kOptions.find(key);
      if (options == kOptions.end()) continue;
      for (const std::string& option : options->second) {
        EXPECT_NE(comment.find(option), std::string::npos) << "option " << option;
      }
    }
    // Nothing that the daemon does not read: a misspelt key would do nothing.
    for (const std::string& member : conf.getMemberNames()) {
      EXPECT_EQ(keys.count(member), 1u) << member << " is read by nothing";
    }
  }
}

// The service manager sends SIGKILL once TimeoutStopSec has run out after
// the stop signal: the unit must leave the longest operation the shipped
// configuration allows the time to end.
TEST(ShippedConfiguration, TheUnitsStopTimeOutCoversTheLongestOperation) {
  std::string errors;
  Json::Value conf;
  ASSERT_TRUE(readJsonConfFile(Source("packaging/tavrel.conf").c_str(), conf, &errors)) << errors;
  const std::optional<std::string> unit = ReadFile(Source("packaging/norvalen.service"));
  ASSERT_TRUE(unit);
  std::smatch timeOut;
  ASSERT_TRUE(std::regex_search(*unit, timeOut, std::regex(R"(\nTimeoutStopSec=([0-9]+)\n)")))
      << "no TimeoutStopSec in seconds";
  EXPECT_GE(std::stoi(timeOut[1].str()), stopBoundSeconds(conf) + 10)
      << "the documented 10 s above the bound";
}

}  // namespace
