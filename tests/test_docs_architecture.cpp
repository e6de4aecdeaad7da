// docs/ARCHITECTURE.md is where a developer starts: every file it names must
// exist, and every function a hop of its roads names ("file:function") must
// be in that file, so that a change of the code cannot leave the map behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "support/tempdir.h"

namespace {

const std::string kRoot = NORVALEN_SOURCE_DIR;

std::string map_text() {
  std::optional<std::string> text = ReadFile(kRoot + "/docs/ARCHITECTURE.md");
  if (!text) return "";
  // The files a new command would add do not exist yet.
  const std::size_t example = text->find("## How to add a command");
  return text->substr(0, example);
}

// A name of the map as a path under the tree: "src/x.h", or "runner/x.cpp"
// of a road's hop, which is under src/.
std::optional<std::string> tree_path(const std::string& name) {
  for (const std::string& prefix : {std::string(), std::string("src/")}) {
    if (std::filesystem::exists(kRoot + "/" + prefix + name)) return kRoot + "/" + prefix + name;
  }
  return std::nullopt;
}

TEST(ArchitectureMap, EveryFileAndHopItNamesIsThere) {
  const std::string text = map_text();
  ASSERT_FALSE(text.empty()) << "docs/ARCHITECTURE.md cannot be read";
  // `dir/file.ext` and `dir/file.ext:Function` or `...:Class::function`.
  const std::regex named("`((?:src/|tools/|tests/|bench/|fuzz/|packaging/)?[a-z_\\-]+/[A-Za-z0-9_./\\-]+\\.(?:h|cpp|md|conf))(?::([A-Za-z_:~]+))?`");
  int files = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const std::optional<std::string> path = tree_path(name);
    EXPECT_TRUE(path) << name << " is named by the map but is not in the tree";
    ++files;
    if (!path || !(*it)[2].matched) continue;
    // The last part of the hop, a function or a method, is defined there.
    std::string function = (*it)[2];
    const std::size_t colons = function.rfind("::");
    if (colons != std::string::npos) function = function.substr(colons + 2);
    const std::string source = ReadFile(*path).value_or("");
    EXPECT_NE(source.find(function + "("), std::string::npos)
        << name << " has no " << function << ", which the map names";
  }
  EXPECT_GT(files, 20) << "the map's file names were not found: has its form changed?";
}

// A wildcard such as `operation_frame.*` names at least one file.
TEST(ArchitectureMap, EveryGroupOfFilesItNamesHasOne) {
  const std::string text = map_text();
  ASSERT_FALSE(text.empty());
  const std::regex group("`([a-z_]+)\\.\\*`");
  for (std::sregex_iterator it(text.begin(), text.end(), group), end; it != end; ++it) {
    const std::string stem = (*it)[1];
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kRoot + "/src")) {
      if (entry.path().stem() == stem) found = true;
    }
    EXPECT_TRUE(found) << stem << ".* is named by the map but no such file is under src/";
  }
}

}  // namespace
