// Installation on a register: which libraries a daemon-only build looks
// for, the tree "cmake --install" leaves, the Debian package cpack makes
// from this build tree (its documentation, its Maintainer, what lintian
// says of it), its maintainer scripts, the systemd unit, the logrotate
// rules and the man page; and the daemon run by hand in the package's
// directories, by the service user or by root.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/options.h"
#include "storage/tavrel_db.h"
#include "support/daemon_process.h"
#include "support/proc.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "support/text_search.h"
#include "support/wait_until.h"
#include "util/json_value.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// What a register gets, with its modes: the same in the install tree and in
// the package. Never tavrel-sim, never a test. Every document of docs/
// comes too (RegisterFiles), so that no link of the README is dead.
// The configuration is 0644 in the package, as Debian wants; postinst
// makes it 0640 root:norvalen.
const std::map<std::string, unsigned> kRegisterFiles = {
    {"/opt/norvalen/bin/norvalen", 0755},
    {"/opt/norvalen/bin/norvalen-pos", 0755},
    {"/opt/norvalen/bin/norvalen-journal", 0755},
    {"/opt/norvalen/share/man/man8/norvalen.8", 0644},
    {"/opt/norvalen/share/man/man1/norvalen-pos.1", 0644},
    {"/opt/norvalen/share/man/man1/norvalen-journal.1", 0644},
    {"/lib/systemd/system/norvalen-journal-prune.service", 0644},
    {"/lib/systemd/system/norvalen-journal-prune.timer", 0644},
    {"/etc/opt/norvalen/tavrel.conf", 0644},
    {"/lib/systemd/system/norvalen.service", 0644},
    {"/etc/logrotate.d/norvalen", 0644},
    {"/usr/share/doc/norvalen/README.md", 0644},
    {"/usr/share/doc/norvalen/copyright", 0644},
    {"/usr/share/doc/norvalen/changelog.gz", 0644},
    {"/usr/share/lintian/overrides/norvalen", 0644},
};

const char kDocDir[] = "/usr/share/doc/norvalen";

// kRegisterFiles and the documents of the source's docs/ under kDocDir.
std::map<std::string, unsigned> RegisterFiles() {
  std::map<std::string, unsigned> files = kRegisterFiles;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(std::string(NORVALEN_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") {
      files[std::string(kDocDir) + "/docs/" + entry.path().filename().string()] = 0644;
    }
  }
  return files;
}

// Kills the daemon `pid` when the test leaves, however it leaves.
struct KillAtEnd {
  pid_t pid;
  ~KillAtEnd() {
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Runs `command` (its first word looked up in PATH) with `env` ("NAME=value")
// added to the environment.
ProcessResult RunTool(const std::vector<std::string>& command, const std::vector<std::string>& env = {},
                  seconds timeout = seconds(60)) {
  std::vector<std::string> args = env;
  args.insert(args.end(), command.begin(), command.end());
  return RunProcess("/usr/bin/env", args, timeout);
}

std::string Shown(const ProcessResult& r) {
  std::ostringstream out;
  out << r.status << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
  return out.str();
}

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The value of `name` in the build tree's CMake cache; "" when absent.
std::string CacheValue(const std::string& name) {
  const std::string cache =
      ReadFile(std::string(NORVALEN_BUILD_DIR) + "/CMakeCache.txt").value_or("");
  for (const std::string& line : lines(cache)) {
    const size_t colon = line.find(':');
    const size_t equals = line.find('=');
    if (colon != std::string::npos && equals != std::string::npos && colon < equals &&
        line.compare(0, colon, name) == 0 && colon == name.size()) {
      return line.substr(equals + 1);
    }
  }
  return "";
}

// Whether this build tree compiles with _FORTIFY_SOURCE: an optimised build
// that is no sanitizer build (top-level CMakeLists.txt).
bool FortifiedTree() {
  const std::string type = CacheValue("CMAKE_BUILD_TYPE");
  return CacheValue("NORVALEN_SANITIZE").empty() &&
         (type == "Release" || type == "RelWithDebInfo" || type == "MinSizeRel");
}

// `field` ("Version", "Maintainer", ...) of the Debian changelog `text`, as
// dpkg-parsechangelog reads it; "" when it cannot.
std::string ChangelogField(const std::string& text, const char* field) {
  TempDir work;
  const std::string file = work.writeFile("changelog", text);
  ProcessResult r = RunTool({"dpkg-parsechangelog", "-l", file, "-S", field});
  return r.status == ExitStatus::Exited(0) ? trim(r.out) : "";
}

// Regular files under `root`, by their path on the register, with their
// permission bits; a symbolic link counts with mode 0.
std::map<std::string, unsigned> FilesUnder(const std::string& root) {
  std::map<std::string, unsigned> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status st = entry.symlink_status();
    if (fs::is_directory(st)) continue;
    const std::string path = entry.path().string().substr(root.size());
    files[path] = fs::is_symlink(st) ? 0 : static_cast<unsigned>(st.permissions()) & 07777;
  }
  return files;
}

// ---- A daemon-only build ----

struct ConfigureCase {
  const char* what;
  std::vector<std::string> options;
  // pkg-config sees only the daemon's libraries (jsoncpp, sqlite3, libcurl).
  bool daemonLibrariesOnly;
  // The missing package the configure stops at; nullptr when it succeeds.
  const char* missing;
};

// GoogleTest is never found, so a configure that looks for it fails; with
// the daemon's libraries only, one that looks for cpp-httplib fails too.
// The failing cases show that the restriction bites.
TEST(Configure, TheDaemonAloneNeedsOnlyItsOwnLibraries) {
  TempDir pc;
  for (const char* module : {"jsoncpp", "sqlite3", "libcurl"}) {
    ProcessResult dir = RunTool({"pkg-config", "--variable=pcfiledir", module});
    ASSERT_EQ(dir.status, ExitStatus::Exited(0)) << Shown(dir);
    const std::string name = std::string(module) + ".pc";
    fs::copy_file(trim(dir.out) + "/" + name, pc.file(name));
  }
  const std::vector<ConfigureCase> cases = {
      {"the daemon only",
       {"-DNORVALEN_BUILD_SIM=OFF", "-DNORVALEN_BUILD_POS=OFF", "-DNORVALEN_BUILD_TESTS=OFF"},
       true,
       nullptr},
      {"the POS client (the tests go off with the simulator)",
       {"-DNORVALEN_BUILD_SIM=OFF"},
       true,
       nullptr},
      {"the simulator", {"-DNORVALEN_BUILD_POS=OFF", "-DNORVALEN_BUILD_TESTS=OFF"}, true,
       "cpp-httplib"},
      {"the defaults (the tests)", {}, false, "GTest"},
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    std::vector<std::string> command = {NORVALEN_CMAKE, "-S", NORVALEN_SOURCE_DIR,
                                        "-B", tree.path(), "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env;
    if (c.daemonLibrariesOnly) env = {"PKG_CONFIG_LIBDIR=" + pc.path(), "PKG_CONFIG_PATH="};
    ProcessResult r = RunTool(command, env, seconds(100));
    const std::string cache = ReadFile(tree.file("CMakeCache.txt")).value_or("");
    if (c.missing == nullptr) {
      EXPECT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
      EXPECT_FALSE(Contains(cache, "HTTPLIB_FOUND")) << "cpp-httplib looked for";
      EXPECT_FALSE(Contains(cache, "GTest_DIR")) << "GoogleTest looked for";
    } else {
      EXPECT_EQ(r.status, ExitStatus::Exited(1)) << Shown(r);
      EXPECT_TRUE(Contains(r.out + r.err, c.missing)) << Shown(r);
    }
  }
}

// Whoever builds the registers' packages names themselves at configure
// time; the package's Maintainer field and its changelog entry follow. The
// placeholder of earlier trees (an address at localhost, which lintian
// rejects) gives way to the default.
TEST(Configure, TheMaintainerIsSetAtConfigureTime) {
  const std::string kDefault = "norvalen maintainers <maintainers@norvalen.example>";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string maintainer;
  };
  const std::vector<Case> cases = {
      {"given", {"-DNORVALEN_PACKAGE_MAINTAINER=Kassa Service <packages@kassa-service.example>"},
       "Kassa Service <packages@kassa-service.example>"},
      {"not given", {}, kDefault},
      {"the old placeholder",
       {"-DNORVALEN_PACKAGE_MAINTAINER=norvalen maintainers <root@localhost>"}, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    std::vector<std::string> command = {NORVALEN_CMAKE, "-S", NORVALEN_SOURCE_DIR, "-B", tree.path(),
                                        "-DNORVALEN_BUILD_SIM=OFF", "-DNORVALEN_BUILD_POS=OFF",
                                        "-DNORVALEN_BUILD_TESTS=OFF"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    ProcessResult r = RunTool(command, {}, seconds(100));
    ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
    const std::string cpack = ReadFile(tree.file("CPackConfig.cmake")).value_or("");
    EXPECT_TRUE(Contains(cpack, "set(CPACK_PACKAGE_CONTACT \"" + c.maintainer + "\")")) << cpack;
    const std::string changelog = ReadFile(tree.file("packaging/changelog")).value_or("");
    EXPECT_EQ(ChangelogField(changelog, "Maintainer"), c.maintainer) << changelog;
    EXPECT_EQ(ChangelogField(changelog, "Version"), NORVALEN_VERSION) << changelog;
  }
}

// ---- The install tree ----

class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r = RunTool({NORVALEN_CMAKE, "--install", NORVALEN_BUILD_DIR}, {"DESTDIR=" + root.path()});
    ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
  }
  std::string at(const std::string& path) const { return root.path() + path; }

  TempDir root;
};

TEST_F(InstallTree, HoldsTheRegistersFilesWithTheirModes) {
  EXPECT_EQ(FilesUnder(root.path()), RegisterFiles());
  EXPECT_EQ(ReadFile(at("/etc/opt/norvalen/tavrel.conf")),
            ReadFile(std::string(NORVALEN_SOURCE_DIR) + "/packaging/tavrel.conf"));
  ProcessResult version = RunTool({at("/opt/norvalen/bin/norvalen"), "-v"});
  EXPECT_EQ(version.status, ExitStatus::Exited(0)) << Shown(version);
  EXPECT_TRUE(Contains(version.out, NORVALEN_VERSION)) << Shown(version);
}

// systemd-analyze checks the unit against the tree it is installed in, with
// the targets it refers to taken from this machine's systemd.
TEST_F(InstallTree, TheUnitPassesSystemdAnalyze) {
  const std::string units = "/lib/systemd/system";
  if (!HaveTool("systemd-analyze") || !fs::exists(units + "/sysinit.target")) {
    GTEST_SKIP() << "systemd-analyze or systemd's own units are not installed";
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(units)) {
    const std::string ext = entry.path().extension().string();
    if ((ext == ".target" || ext == ".slice") && entry.is_regular_file()) {
      fs::copy_file(entry.path(), at(units + "/" + entry.path().filename().string()));
    }
  }
  ProcessResult verify = RunTool({"systemd-analyze", "verify", "--root=" + root.path(), "norvalen.service"});
  EXPECT_EQ(verify.status, ExitStatus::Exited(0)) << Shown(verify);
  EXPECT_EQ(verify.out + verify.err, "") << "no warning either";

  // The hardening, as systemd weighs it: an exposure of at most 2.0 ("OK").
  ProcessResult security = RunTool({"systemd-analyze", "security", "--offline=yes",
                                "--root=" + root.path(), "--threshold=20", "norvalen.service"});
  EXPECT_EQ(security.status, ExitStatus::Exited(0)) << Shown(security);
}

TEST_F(InstallTree, TheManPageRendersWithoutWarnings) {
  const std::string page = at("/opt/norvalen/share/man/man8/norvalen.8");
  ProcessResult groff = RunTool({"groff", "-man", "-ww", "-z", page});
  EXPECT_EQ(groff.status, ExitStatus::Exited(0)) << Shown(groff);
  EXPECT_EQ(groff.err, "");

  ProcessResult man = RunTool({"man", "--warnings", "-l", page}, {"MANWIDTH=80", "MANPAGER=cat"});
  EXPECT_EQ(man.status, ExitStatus::Exited(0)) << Shown(man);
  EXPECT_EQ(man.err, "");
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "SIGNALS",
                              "EXIT STATUS", "SEE ALSO"}) {
    EXPECT_TRUE(Contains(man.out, std::string("\n") + section + "\n")) << section;
  }
  EXPECT_TRUE(Contains(man.out, "norvalen " NORVALEN_VERSION));
  // Every option the daemon accepts is described under OPTIONS.
  const size_t from = man.out.find("\nOPTIONS\n");
  const size_t to = man.out.find("\nFILES\n");
  ASSERT_LT(from, to);
  const std::string options = man.out.substr(from, to - from);
  for (const char* c = szGetopt; *c != '\0'; ++c) {
    if (*c == ':') continue;
    bool described = false;
    for (const char* after : {" ", ",", "\n"}) {
      described = described || Contains(options, std::string(" -") + *c + after);
    }
    EXPECT_TRUE(described) << "-" << *c << " in\n" << options;
  }
}

// /usr/share/doc/norvalen: the README and every document of docs/ as they
// are in the source (and where, so that their links to each other hold),
// the copyright file in Debian's
// machine-readable format, and the changelog compressed as "gzip -9n" does
// it (no name, no time), in Debian's changelog format with an entry for
// this version by the package's Maintainer.
TEST_F(InstallTree, TheDocumentationDirectoryHoldsTheDocsCopyrightAndChangelog) {
  const std::string doc = at("/usr/share/doc/norvalen/");
  const std::string source = std::string(NORVALEN_SOURCE_DIR) + "/";
  const std::string docs = std::string(kDocDir) + "/";
  for (const auto& entry : RegisterFiles()) {
    if (entry.first.rfind(docs, 0) != 0) continue;
    const std::string file = entry.first.substr(docs.size());
    if (file.rfind("docs/", 0) != 0 && file != "README.md") continue;
    EXPECT_EQ(ReadFile(doc + file), ReadFile(source + file)) << file;
  }

  const std::vector<std::string> copyright = lines(ReadFile(doc + "copyright").value_or(""));
  ASSERT_FALSE(copyright.empty());
  EXPECT_EQ(copyright[0],
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  std::set<std::string> licences, licenceTexts;
  for (size_t i = 0; i < copyright.size(); ++i) {
    if (copyright[i].rfind("License: ", 0) != 0) continue;
    const std::string name = copyright[i].substr(9);
    const bool withText = i + 1 < copyright.size() && copyright[i + 1].rfind(" ", 0) == 0;
    (withText ? licenceTexts : licences).insert(name);
  }
  EXPECT_FALSE(licences.empty()) << "a Files paragraph names its licence";
  EXPECT_EQ(licences, licenceTexts) << "every licence named has its own paragraph";

  const std::string gz = ReadFile(doc + "changelog.gz").value_or("");
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << "gzip, deflate";
  EXPECT_EQ(gz[3] & 0x08, 0) << "no file name (gzip -n)";
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "no time stamp (gzip -n)";
  EXPECT_EQ(gz[8], 2) << "best compression (gzip -9)";
  ProcessResult unpacked = RunTool({"gzip", "-dc", doc + "changelog.gz"});
  ASSERT_EQ(unpacked.status, ExitStatus::Exited(0)) << Shown(unpacked);
  EXPECT_EQ(ChangelogField(unpacked.out, "Source"), "norvalen") << unpacked.out;
  EXPECT_EQ(ChangelogField(unpacked.out, "Version"), NORVALEN_VERSION) << unpacked.out;
  EXPECT_EQ(ChangelogField(unpacked.out, "Maintainer"), CacheValue("NORVALEN_PACKAGE_MAINTAINER"))
      << unpacked.out;
}

bool WaitFor(const std::string& path, const std::string& part, seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Contains(ReadFile(path).value_or(""), part)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The installed rules, applied to a daemon's log directory: the daemon keeps
// its log open and writes on into the emptied file, from its start.
TEST_F(InstallTree, LogrotateEmptiesTheLogTheDaemonKeepsWritingTo) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  daemon.writeConfig(sim.url());
  const std::string log = daemon.dir().file("norvalen.log");
  Process launcher;
  ASSERT_TRUE(launcher.start(NORVALEN_BIN, {"-c", daemon.configPath()}));
  ASSERT_EQ(launcher.wait(seconds(40)), ExitStatus::Exited(0)) << launcher.stderrText();
  const pid_t pid = static_cast<pid_t>(
      std::atol(ReadFile(daemon.dir().file("norvalen.pid")).value_or("0").c_str()));
  ASSERT_GT(pid, 0);
  const KillAtEnd killer{pid};
  const std::string ready = "готов к принятию соединений";
  ASSERT_TRUE(WaitFor(log, ready, seconds(10)));

  std::string rules = ReadFile(at("/etc/logrotate.d/norvalen")).value_or("");
  const std::string logDir = "/var/opt/norvalen/log/";
  size_t replaced = 0;
  for (size_t pos = rules.find(logDir); pos != std::string::npos; pos = rules.find(logDir, pos)) {
    rules.replace(pos, logDir.size(), daemon.dir().path() + "/");
    ++replaced;
  }
  ASSERT_EQ(replaced, 2u) << rules;
  TempDir work;
  const std::string config = work.writeFile("norvalen", rules);
  ASSERT_EQ(::chmod(config.c_str(), 0644), 0) << "logrotate skips rules others may change";
  ProcessResult rotate = RunTool({"logrotate", "-f", "-s", work.file("state"), config});
  ASSERT_EQ(rotate.status, ExitStatus::Exited(0)) << Shown(rotate);
  EXPECT_EQ(rotate.err, "");
  EXPECT_TRUE(Contains(ReadFile(log + ".1").value_or(""), ready)) << "the old lines, uncompressed";
  EXPECT_EQ(ReadFile(log), std::optional<std::string>("")) << "emptied in place";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor(log, "Остановка сервера по сигналу : 15", seconds(10)));
  const std::string after = ReadFile(log).value_or("");
  EXPECT_EQ(after.find('\0'), std::string::npos) << "written at the new end, not the old offset";
  EXPECT_EQ(after.substr(0, 1), "(") << after;
  EXPECT_FALSE(Contains(after, ready));
}

// ---- The Debian package ----

std::string Field(const std::string& deb, const char* name) {
  return trim(RunTool({"dpkg-deb", "-f", deb, name}).out);
}

// Package names of a Depends field, alternatives included.
std::set<std::string> DependNames(const std::string& depends) {
  std::set<std::string> names;
  std::string name;
  bool inVersion = false;
  for (char c : depends + ",") {
    if (c == '(') inVersion = true;
    if (c == ')') inVersion = false;
    if (c == ',' || c == '|') {
      if (!trim(name).empty()) names.insert(trim(name));
      name.clear();
    } else if (!inVersion && c != ')') {
      name += c;
    }
  }
  return names;
}

// Makes the package of this build tree in `out`; its path, or "" (and a
// test failure) when cpack fails.
std::string MakePackage(const TempDir& out) {
  ProcessResult cpack = RunTool({NORVALEN_CPACK, "-G", "DEB", "-B", out.path(), "--config",
                                 std::string(NORVALEN_BUILD_DIR) + "/CPackConfig.cmake"},
                                {}, seconds(100));
  EXPECT_EQ(cpack.status, ExitStatus::Exited(0)) << Shown(cpack);
  const std::string arch = trim(RunTool({"dpkg", "--print-architecture"}).out);
  const std::string deb = out.file("norvalen_" NORVALEN_VERSION "_" + arch + ".deb");
  EXPECT_TRUE(fs::exists(deb)) << Shown(cpack);
  return fs::exists(deb) ? deb : "";
}

TEST(DebianPackage, HoldsTheRegistersFilesItsDependenciesAndScripts) {
  TempDir out;
  const std::string deb = MakePackage(out);
  ASSERT_FALSE(deb.empty());
  const std::string arch = trim(RunTool({"dpkg", "--print-architecture"}).out);

  EXPECT_EQ(Field(deb, "Package"), "norvalen");
  EXPECT_EQ(Field(deb, "Version"), NORVALEN_VERSION);
  EXPECT_EQ(Field(deb, "Architecture"), arch);
  EXPECT_EQ(Field(deb, "Maintainer"), CacheValue("NORVALEN_PACKAGE_MAINTAINER"));
  EXPECT_FALSE(Field(deb, "Maintainer").empty());
  const std::set<std::string> depends = DependNames(Field(deb, "Depends"));
  // The daemon's libraries, whatever their soname suffix on this release.
  for (const char* library : {"libjsoncpp", "libsqlite3-", "libcurl4", "libossp-uuid"}) {
    bool found = false;
    for (const std::string& name : depends) found = found || name.rfind(library, 0) == 0;
    EXPECT_TRUE(found) << library << " in " << Field(deb, "Depends");
  }
  EXPECT_EQ(depends.count("adduser"), 1u) << "postinst runs it";
  for (const std::string& name : depends) {
    EXPECT_FALSE(Contains(name, "-dev") || Contains(name, "gtest") || Contains(name, "httplib"))
        << name;
  }

  // "-rwxr-xr-x root/root 348336 2024-01-01 10:00 ./opt/norvalen/bin/norvalen"
  ProcessResult list = RunTool({"dpkg-deb", "-c", deb});
  ASSERT_EQ(list.status, ExitStatus::Exited(0)) << Shown(list);
  std::map<std::string, unsigned> files;
  for (const std::string& line : lines(list.out)) {
    std::istringstream words(line);
    std::string perms, owner, size, date, time, path;
    words >> perms >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (perms.empty() || perms[0] == 'd') continue;
    unsigned mode = 0;
    for (size_t i = 1; i < 10 && i < perms.size(); ++i) mode = mode * 2 + (perms[i] != '-');
    files[path.substr(1)] = mode;
  }
  EXPECT_EQ(files, RegisterFiles());
  EXPECT_FALSE(Contains(list.out, "bin/tavrel-sim")) << "only its documentation";

  TempDir control;
  ProcessResult extract = RunTool({"dpkg-deb", "-e", deb, control.path()});
  ASSERT_EQ(extract.status, ExitStatus::Exited(0)) << Shown(extract);
  const std::vector<std::string> conffiles = lines(ReadFile(control.file("conffiles")).value_or(""));
  EXPECT_EQ(std::set<std::string>(conffiles.begin(), conffiles.end()),
            (std::set<std::string>{"/etc/opt/norvalen/tavrel.conf", "/etc/logrotate.d/norvalen"}));
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    struct stat st;
    ASSERT_EQ(::stat(control.file(script).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(control.file(script)),
              ReadFile(std::string(NORVALEN_SOURCE_DIR) + "/packaging/" + script));
  }
}

// lintian, Debian's own check of a package, finds no error and no warning:
// the only tags it is told to accept are those of the /opt layout, by the
// overrides the package installs, and each of those is used.
TEST(DebianPackage, LintianFindsNoErrorOrWarning) {
  ASSERT_TRUE(HaveTool("lintian")) << "lintian is not installed (scripts/setup installs it)";
  TempDir out;
  const std::string deb = MakePackage(out);
  ASSERT_FALSE(deb.empty());
  // Every tag is listed, the overridden ones too ("O:"); the lines decide,
  // and the exit status says only that lintian could do its work.
  // Pedantic, so that every hardening tag shows, whatever its level. A tree
  // without _FORTIFY_SOURCE (FortifiedTree) has no fortified calls to show.
  const bool fortified = FortifiedTree();
  ProcessResult lintian = RunTool({"lintian", "--display-info", "--pedantic", "--show-overrides",
                                   "--fail-on", "none", deb},
                                  {}, seconds(100));
  std::vector<std::string> faults, overridden;
  for (const std::string& line : lines(lintian.out)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 ||
        Contains(line, "unused-override") || Contains(line, "mismatched-override") ||
        (Contains(line, "hardening-") &&
         (fortified || !Contains(line, "hardening-no-fortify-functions")))) {
      faults.push_back(line);
    }
    if (line.rfind("O: ", 0) == 0) overridden.push_back(line);
  }
  ASSERT_EQ(lintian.status, ExitStatus::Exited(0)) << Shown(lintian);
  EXPECT_TRUE(faults.empty()) << Shown(lintian);
  for (const char* tag : {"O: norvalen: dir-or-file-in-opt ", "O: norvalen: dir-or-file-in-etc-opt "}) {
    bool used = false;
    for (const std::string& line : overridden) used = used || line.rfind(tag, 0) == 0;
    EXPECT_TRUE(used) << tag << "\n" << Shown(lintian);
  }
  for (const std::string& line : overridden) {
    EXPECT_TRUE(Contains(line, "dir-or-file-in-opt") || Contains(line, "dir-or-file-in-etc-opt"))
        << "only the /opt layout is overridden: " << line;
  }
}

// The package's files, unpacked as dpkg would lay them out, under `root`.
void Unpack(const std::string& deb, const TempDir& root) {
  ProcessResult r = RunTool({"dpkg-deb", "-x", deb, root.path()});
  ASSERT_EQ(r.status, ExitStatus::Exited(0)) << Shown(r);
}

// Every program of the package is built as Debian builds its own:
// position independent, stack protected, fortified, with read-only
// relocations bound at start-up. A sanitizer tree leaves _FORTIFY_SOURCE
// out on purpose (top-level CMakeLists.txt), and so does an unoptimised
// one, which cannot have it: there the other checks still hold.
TEST(DebianPackage, EveryProgramIsHardened) {
  ASSERT_TRUE(HaveTool("hardening-check")) << "hardening-check (devscripts) is not installed; "
                                              "scripts/setup installs it";
  TempDir out, root;
  const std::string deb = MakePackage(out);
  ASSERT_FALSE(deb.empty());
  Unpack(deb, root);
  const bool fortified = FortifiedTree();
  std::vector<std::string> programs;
  for (const fs::directory_entry& entry : fs::directory_iterator(root.file("opt/norvalen/bin"))) {
    programs.push_back(entry.path().string());
  }
  EXPECT_EQ(programs.size(), 3u) << "the daemon and its two tools";
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // Not the check of control flow protection: no program built on Debian
    // 12 can pass it, Debian's own neither, since the C library's start
    // files (crt1.o, crti.o) carry no IBT/SHSTK mark and the linker drops
    // the mark of a program when one of its parts lacks it.
    std::vector<std::string> command = {"hardening-check", "--nocfprotection"};
    if (!fortified) command.push_back("--nofortify");
    command.push_back(program);
    ProcessResult check = RunTool(command);
    EXPECT_EQ(check.status, ExitStatus::Exited(0)) << Shown(check);
    for (const char* line : {"Position Independent Executable: yes",
                             "Stack protected: yes", "Read-only relocations: yes",
                             "Immediate binding: yes"}) {
      EXPECT_TRUE(Contains(check.out, line)) << line << "\n" << Shown(check);
    }
    if (fortified) {
      EXPECT_TRUE(Contains(check.out, "Fortify Source functions: yes")) << Shown(check);
    }
  }
}

// The anchor GitHub gives a Markdown heading ("## 12. Reply codes" ->
// "12-reply-codes"): lower case, spaces to hyphens, punctuation dropped;
// letters beyond ASCII (the Russian of some headings) kept as they are.
std::string HeadingAnchor(const std::string& heading) {
  std::string anchor;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
      anchor += static_cast<char>(std::tolower(c));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

// The anchors of Markdown `text`, outside fenced code: those of its
// headings (one met again gets "-1", "-2", ... as on GitHub) and those set
// by hand with <a id="...">.
std::set<std::string> Anchors(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  bool fenced = false;
  for (const std::string& line : lines(text)) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced) continue;
    const std::string kSetByHand = "<a id=\"";
    for (size_t at = line.find(kSetByHand); at != std::string::npos;
         at = line.find(kSetByHand, at + 1)) {
      const size_t from = at + kSetByHand.size();
      anchors.insert(line.substr(from, line.find('"', from) - from));
    }
    if (line.empty() || line[0] != '#') continue;
    const size_t text_start = line.find_first_not_of('#');
    if (text_start == std::string::npos || line[text_start] != ' ') continue;
    const std::string anchor = HeadingAnchor(trim(line.substr(text_start)));
    const int times = seen[anchor]++;
    anchors.insert(times == 0 ? anchor : anchor + "-" + std::to_string(times));
  }
  return anchors;
}

// The targets of the inline links "[text](target)" of Markdown `text`,
// outside fenced code and code spans.
std::vector<std::string> LinkTargets(const std::string& text) {
  std::vector<std::string> targets;
  bool fenced = false;
  for (const std::string& line : lines(text)) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced) continue;
    bool inCode = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '`') inCode = !inCode;
      if (inCode || line.compare(i, 2, "](") != 0) continue;
      const size_t end = line.find(')', i + 2);
      if (end == std::string::npos) break;
      targets.push_back(line.substr(i + 2, end - i - 2));
      i = end;
    }
  }
  return targets;
}

// What a register's administrator reads in /usr/share/doc/norvalen leads
// nowhere dead: every relative link of every installed document names an
// installed file, and every anchor a heading of it or an anchor set there.
TEST(DebianPackage, EveryLinkOfTheInstalledDocumentationLeadsToAnInstalledFile) {
  TempDir out, root;
  const std::string deb = MakePackage(out);
  ASSERT_FALSE(deb.empty());
  Unpack(deb, root);
  const fs::path docRoot = fs::path(root.path()) / std::string(kDocDir).substr(1);
  size_t checked = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(docRoot)) {
    if (entry.path().extension() != ".md") continue;
    const std::string document = entry.path().lexically_relative(docRoot).string();
    const std::string text = ReadFile(entry.path().string()).value_or("");
    for (const std::string& target : LinkTargets(text)) {
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      SCOPED_TRACE(document + " -> " + target);
      ++checked;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path linked =
          file.empty() ? entry.path() : (entry.path().parent_path() / file).lexically_normal();
      if (!fs::is_regular_file(linked)) {
        ADD_FAILURE() << "no such installed file";
        continue;
      }
      if (hash == std::string::npos) continue;
      const std::set<std::string> anchors = Anchors(ReadFile(linked.string()).value_or(""));
      EXPECT_EQ(anchors.count(target.substr(hash + 1)), 1u) << "no such anchor";
    }
  }
  EXPECT_GT(checked, 0u) << "the README links to the other documents";
}

// The package's description and its changelog name every program it
// installs: the daemon and both tools.
TEST(DebianPackage, TheDescriptionAndTheChangelogNameEveryProgram) {
  TempDir out, root;
  const std::string deb = MakePackage(out);
  ASSERT_FALSE(deb.empty());
  Unpack(deb, root);
  const std::string description = Field(deb, "Description");
  ProcessResult unpacked = RunTool({"gzip", "-dc", root.file("usr/share/doc/norvalen/changelog.gz")});
  ASSERT_EQ(unpacked.status, ExitStatus::Exited(0)) << Shown(unpacked);
  // The entry's text, indented by two spaces: not its heading line, which
  // names the package, nor its trailer line with the maintainer.
  std::string changes;
  for (const std::string& line : lines(unpacked.out)) {
    if (line.rfind("  ", 0) == 0) changes += line + "\n";
  }
  // A name counts as a word of its own: "norvalen-pos" does not name
  // "norvalen".
  auto names = [](const std::string& text, const std::string& name) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
      const size_t after = at + name.size();
      if ((at == 0 || !word(text[at - 1])) && (after == text.size() || !word(text[after]))) {
        return true;
      }
    }
    return false;
  };
  size_t programs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(root.file("opt/norvalen/bin"))) {
    const std::string name = entry.path().filename().string();
    ++programs;
    EXPECT_TRUE(names(description, name)) << name << " in\n" << description;
    EXPECT_TRUE(names(changes, name)) << name << " in\n" << changes;
  }
  EXPECT_EQ(programs, 3u);
}

// ---- The maintainer scripts ----

// Runs a maintainer script of packaging/ with a PATH of stubs only: every
// command it runs is recorded in the log instead of touching this machine,
// and one it has no stub for fails the script. getent finds the user with
// USER_EXISTS=1; "systemctl is-active" succeeds with ACTIVE=1. The script
// sees the test's own /var/opt: what an earlier installation that ran as
// root left there.
class MaintainerScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* const kStub =
        "#!/bin/sh\n"
        "echo \"${0##*/} $*\" >>\"$LOG\"\n"
        "case \"${0##*/} $1\" in\n"
        "  'getent passwd'|'getent group') [ \"$USER_EXISTS\" = 1 ] || exit 2 ;;\n"
        "  'systemctl is-active'|'systemctl is-enabled') [ \"$ACTIVE\" = 1 ] || exit 3 ;;\n"
        "  'dpkg-statoverride --list') exit 1 ;;\n"
        "  'locale -a') echo C.UTF-8 ;;\n"
        "esac\n"
        "exit 0\n";
    for (const char* tool : {"adduser", "deluser", "delgroup", "getent", "install", "chown", "rm",
                             "dpkg-statoverride", "systemctl", "deb-systemd-invoke", "locale"}) {
      const std::string path = stubs.writeFile(tool, kStub);
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    // grep, stat and readlink only read: the real ones.
    for (const char* tool : {"grep", "stat", "readlink"}) {
      const std::string path = stubs.writeFile(
          tool, std::string("#!/bin/sh\nexec /usr/bin/") + tool + " \"$@\"\n");
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    // An earlier installation ran as root: its journal and log, a log with a
    // second hard link (to a file outside), a pid file that is a symbolic
    // link to a system file.
    const std::string var = varOpt.path() + "/norvalen/";
    varOpt.writeFile("norvalen/db/tavrel.db3", "journal");
    varOpt.writeFile("norvalen/log/norvalen.log", "log");
    const std::string outside = varOpt.writeFile("outside", "not the daemon's");
    ASSERT_EQ(::link(outside.c_str(), (var + "log/linked.log").c_str()), 0);
    ASSERT_EQ(::mkdir((var + "run").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (var + "run/norvalen.pid").c_str()), 0);
  }

  // The commands `script` ran with `args`, one per line. The script runs in
  // a mount namespace of its own, where varOpt is mounted on /var/opt.
  std::vector<std::string> run(const char* script, const std::vector<std::string>& args,
                               const std::vector<std::string>& env = {}) {
    std::vector<std::string> command = {
        "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
        "mount --bind \"$0\" /var/opt && exec /usr/bin/env \"$@\"", varOpt.path(),
        "-i", "PATH=" + stubs.path(), "LOG=" + log()};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back("/bin/sh");
    command.push_back(std::string(NORVALEN_SOURCE_DIR) + "/packaging/" + script);
    command.insert(command.end(), args.begin(), args.end());
    ::unlink(log().c_str());
    last = RunProcess("/usr/bin/unshare", command, seconds(30));
    EXPECT_EQ(last.status, ExitStatus::Exited(0))
        << Shown(last) << "\n(the test needs root, and /var/opt to mount on)";
    return lines(ReadFile(log()).value_or(""));
  }
  std::string log() const { return work.file("commands"); }

  static bool ran(const std::vector<std::string>& commands, const std::string& line) {
    for (const std::string& c : commands) {
      if (c == line) return true;
    }
    return false;
  }
  static bool ranAny(const std::vector<std::string>& commands, const std::string& start) {
    for (const std::string& c : commands) {
      if (c.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  TempDir stubs, work, varOpt;
  ProcessResult last;
};

TEST_F(MaintainerScript, AFirstInstallMakesTheUserAndDirectoriesButDoesNotStartTheService) {
  std::vector<std::string> commands = run("postinst", {"configure", ""});
  EXPECT_TRUE(ran(commands, "adduser --system --group --no-create-home --home /var/opt/norvalen "
                            "--quiet norvalen"));
  for (const char* dir : {"run", "log", "db"}) {
    EXPECT_TRUE(ran(commands, std::string("install -d -o norvalen -g norvalen -m 0750 "
                                          "/var/opt/norvalen/") + dir));
  }
  EXPECT_TRUE(ran(commands, "dpkg-statoverride --update --add root norvalen 0640 "
                            "/etc/opt/norvalen/tavrel.conf"));
  // What the earlier installation left is handed over file by file; a
  // symbolic link or a file with a second link is never followed out.
  std::vector<std::string> chowns;
  for (const std::string& c : commands) {
    if (c.rfind("chown ", 0) == 0) chowns.push_back(c);
  }
  EXPECT_EQ(chowns, (std::vector<std::string>{
                        "chown norvalen:norvalen /var/opt/norvalen/log/norvalen.log",
                        "chown norvalen:norvalen /var/opt/norvalen/db/tavrel.db3"}));
  EXPECT_FALSE(ranAny(commands, "systemctl enable"));
  EXPECT_FALSE(ranAny(commands, "systemctl start"));
  EXPECT_FALSE(ranAny(commands, "systemctl restart"));
  EXPECT_FALSE(ranAny(commands, "systemctl try-restart")) << "nothing runs yet";
  EXPECT_TRUE(Contains(last.out, "systemctl enable --now norvalen")) << last.out;
  EXPECT_TRUE(Contains(last.out, "ru_RU.UTF-8")) << "the missing locale is named";
}

TEST_F(MaintainerScript, AnUpgradeKeepsTheUserAndWhatTheJournalDirectoryHolds) {
  std::vector<std::string> commands = run("postinst", {"configure", "0.1.0.146"}, {"USER_EXISTS=1"});
  EXPECT_FALSE(ranAny(commands, "adduser"));
  EXPECT_FALSE(ranAny(commands, "chown"));
  EXPECT_TRUE(ran(commands, "install -d -o norvalen -g norvalen -m 0750 /var/opt/norvalen/db"));
  EXPECT_FALSE(ranAny(commands, "systemctl enable"));
  EXPECT_FALSE(ranAny(commands, "systemctl start"));
  EXPECT_FALSE(Contains(last.out, "systemctl enable --now")) << "said at the first install";

  // The upgrade leaves a running service running: prerm does not stop it.
  commands = run("prerm", {"upgrade", "0.1.0.148"}, {"ACTIVE=1"});
  EXPECT_FALSE(ranAny(commands, "systemctl stop"));
  EXPECT_FALSE(ranAny(commands, "deb-systemd-invoke"));
}

TEST_F(MaintainerScript, ARemovalStopsTheServiceAndKeepsTheJournal) {
  // Through deb-systemd-invoke, which asks policy-rc.d first.
  std::vector<std::string> commands = run("prerm", {"remove"}, {"ACTIVE=1"});
  EXPECT_TRUE(ran(commands, "deb-systemd-invoke stop norvalen.service"));
  EXPECT_FALSE(ranAny(commands, "systemctl stop"));
  commands = run("prerm", {"remove"});
  EXPECT_FALSE(ranAny(commands, "deb-systemd-invoke")) << "a service that does not run";

  commands = run("postrm", {"remove"}, {"USER_EXISTS=1"});
  EXPECT_FALSE(ranAny(commands, "rm -rf"));
  EXPECT_FALSE(ranAny(commands, "deluser"));
}

TEST_F(MaintainerScript, APurgeRemovesTheJournalAndTheUser) {
  std::vector<std::string> commands = run("postrm", {"purge"}, {"USER_EXISTS=1"});
  EXPECT_TRUE(ran(commands, "rm -rf /var/opt/norvalen"));
  EXPECT_TRUE(ran(commands, "deluser --system --quiet norvalen"));
  // The enablings of the service and of the pruning timer go with the units.
  EXPECT_TRUE(ran(commands, "rm -f /etc/systemd/system/multi-user.target.wants/norvalen.service "
                            "/etc/systemd/system/timers.target.wants/norvalen-journal-prune.timer"));
}

// ---- Running the daemon by hand ----

const char* const kReadyLine = "готов к принятию соединений";

// The ids of the service user of these tests: "nobody", as a register has
// "norvalen", a system user that owns nothing else.
bool ServiceUser(uid_t* uid, gid_t* gid) {
  const struct passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return false;
  *uid = entry->pw_uid;
  *gid = entry->pw_gid;
  return true;
}

// A tree laid out as the package lays out /var/opt/norvalen (var/db,
// var/log, var/run), with a copy of the daemon in bin, so that any user may
// run it wherever the build tree is, and a configuration tavrel.conf that
// names the three directories. Any user may enter and read it; who owns
// the three directories is the test's choice (root at first).
class HandTree {
 public:
  HandTree() {
    EXPECT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(root_.file("var").c_str(), 0755), 0);
    for (const char* name : {"db", "log", "run"}) EXPECT_EQ(::mkdir(dir(name).c_str(), 0750), 0);
    EXPECT_EQ(::mkdir(root_.file("bin").c_str(), 0755), 0);
    std::error_code error;
    fs::copy_file(NORVALEN_BIN, daemon(), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(::chmod(daemon().c_str(), 0755), 0);
    writeConfig(dir("db"));
  }

  std::string dir(const std::string& name) const { return root_.file("var/" + name); }
  std::string daemon() const { return root_.file("bin/norvalen"); }
  std::string config() const { return root_.file("tavrel.conf"); }

  // The configuration, with the journal in `dbPath`. No centre: the start
  // goes on without it.
  void writeConfig(const std::string& dbPath) {
    root_.writeFile("tavrel.conf", "{\"DbPath\": \"" + dbPath + "\", \"LogPath\": \"" +
                                       dir("log") + "\", \"RunPath\": \"" + dir("run") +
                                       "\", \"Port\": " + std::to_string(FindFreeTcpPort()) + "}");
  }

  // Gives the directory `name` (db, log or run) to `uid`:`gid`.
  void own(const std::string& name, uid_t uid, gid_t gid) const {
    EXPECT_EQ(::chown(dir(name).c_str(), uid, gid), 0) << name;
  }

  // Every file under var, by its path below var, with its owner.
  std::map<std::string, uid_t> files() const {
    std::map<std::string, uid_t> found;
    const std::string var = root_.file("var/");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(var)) {
      struct stat info;
      if (::lstat(entry.path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
      found[entry.path().string().substr(var.size())] = info.st_uid;
    }
    return found;
  }

  // Removes every file under var, keeping the three directories.
  void empty() const {
    for (const char* name : {"db", "log", "run"}) {
      for (const fs::directory_entry& entry : fs::directory_iterator(dir(name))) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
      }
    }
  }

 private:
  TempDir root_;
};

// A journal made as the daemon makes one, by this process (root), with
// `mode`.
void MakeJournal(const std::string& path, mode_t mode) {
  storage::TavrelDb made(path.c_str());
  EXPECT_EQ(made.initDb(), 0) << path;
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// "runuser -u nobody -- <command>": how an administrator starts the daemon
// as the service user.
std::vector<std::string> AsServiceUser(const std::vector<std::string>& command) {
  std::vector<std::string> all = {"-u", "nobody", "--"};
  all.insert(all.end(), command.begin(), command.end());
  return all;
}

// A journal the daemon cannot open or create stops the start with the
// journal's path and the system's reason, in the Russian of the daemon's
// messages, and leaves the directory as it was. Each case is followed by
// the next, and the last by a start that works once the directory is
// mended.
TEST(RunningByHand, AJournalThatCannotBeOpenedIsReportedWithItsPathAndTheSystemsReason) {
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(ServiceUser(&uid, &gid)) << "the test runs the daemon as the user nobody";
  HandTree tree;
  const std::string db = tree.dir("db");
  const std::string kReadOnlyDb = "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string dbPath;
    bool asServiceUser;
    bool readOnlyDb;  // the journal's directory on a read-only file system
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no such directory", [] {}, db + "/missing", false, false,
       "unable to open database file (Нет такого файла или каталога)"},
      {"a file where the directory should be", [&] { MakeJournal(db + "/file", 0644); },
       db + "/file", false, false, "unable to open database file (Это не каталог)"},
      {"a directory the service user may not write", [] {}, db, true, false,
       "unable to open database file (Отказано в доступе)"},
      {"a journal that root left behind",
       [&] {
         tree.own("db", uid, gid);
         MakeJournal(db + "/tavrel.db3", 0640);
       },
       db, true, false, "unable to open database file (Отказано в доступе)"},
      {"a journal of root that the service user may only read",
       [&] {
         tree.own("db", uid, gid);
         MakeJournal(db + "/tavrel.db3", 0644);
       },
       db, true, false, "attempt to write a readonly database (Отказано в доступе)"},
      {"a new journal on a read-only file system", [] {}, db, false, true,
       "unable to open database file (Файловая система доступна только для чтения)"},
      {"a journal on a read-only file system", [&] { MakeJournal(db + "/tavrel.db3", 0640); }, db,
       false, true,
       "attempt to write a readonly database (Файловая система доступна только для чтения)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.empty();
    tree.own("db", 0, 0);
    c.prepare();
    tree.writeConfig(c.dbPath);
    const std::map<std::string, uid_t> before = tree.files();
    const std::vector<std::string> daemon = {tree.daemon(), "-d", "-c", tree.config()};
    ProcessResult r;
    if (c.asServiceUser) {
      r = RunProcess("/usr/sbin/runuser", AsServiceUser(daemon), seconds(15));
    } else if (c.readOnlyDb) {
      std::vector<std::string> args = {"--mount", "--propagation", "private", "--",
                                       "/bin/sh", "-c", kReadOnlyDb, db};
      args.insert(args.end(), daemon.begin(), daemon.end());
      r = RunProcess("/usr/bin/unshare", args, seconds(15));
    } else {
      r = RunProcess(daemon[0], {daemon.begin() + 1, daemon.end()}, seconds(15));
    }
    EXPECT_EQ(r.status, ExitStatus::Exited(1)) << Shown(r);
    const std::string line =
        "ERROR: Ошибка инициализации БД : " + c.dbPath + "/tavrel.db3 : " + c.reason;
    EXPECT_TRUE(Contains(r.err, line + "\n")) << line << "\n" << Shown(r);
    EXPECT_EQ(tree.files(), before) << "a failed start leaves the directory as it was";
  }

  // Mended: the directory is the service user's, and the journal it holds
  // is made anew by that user.
  tree.empty();
  tree.own("db", uid, gid);
  tree.writeConfig(db);
  Process daemon;
  ASSERT_TRUE(daemon.start("/usr/sbin/runuser",
                           AsServiceUser({tree.daemon(), "-d", "-c", tree.config()})));
  ASSERT_TRUE(daemon.waitForStdout(kReadyLine, seconds(20)))
      << daemon.stdoutText() << daemon.stderrText();
  EXPECT_EQ(tree.files(), (std::map<std::string, uid_t>{{"db/tavrel.db3", uid}}));
  ASSERT_TRUE(daemon.kill(SIGTERM));
  EXPECT_TRUE(daemon.waitForStdout("Остановка сервера по сигналу : 15", seconds(10)))
      << daemon.stdoutText();
  EXPECT_TRUE(daemon.wait(seconds(10)).has_value());
}

// Started by root where the package's directories belong to the service
// user, the daemon would leave files that the service cannot open: it
// refuses, naming the directory and the command that runs it as the
// owner, and creates nothing. Only the directories it would write count:
// in the foreground (-d) it writes no log and no pid file, but the
// journal's health beside where the pid file would be.
TEST(RunningByHand, RootRefusesToLeaveFilesInTheServiceUsersDirectories) {
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(ServiceUser(&uid, &gid)) << "the test gives directories to the user nobody";
  ASSERT_EQ(::geteuid(), 0u) << "the test starts the daemon as root";
  HandTree tree;
  struct Case {
    const char* what;
    std::vector<std::string> serviceUsers;  // directories given to nobody
    bool foreground;
    const char* refused;  // the directory named; nullptr: the daemon starts
  };
  const std::vector<Case> cases = {
      {"the journal's directory", {"db"}, false, "db"},
      {"the log directory", {"log"}, false, "log"},
      {"the pid file's directory", {"run"}, false, "run"},
      {"the journal's directory, in the foreground", {"db"}, true, "db"},
      {"the pid file's directory, in the foreground", {"run"}, true, "run"},
      {"only the log directory, in the foreground", {"log"}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree.empty();
    for (const char* name : {"db", "log", "run"}) tree.own(name, 0, 0);
    for (const std::string& name : c.serviceUsers) tree.own(name, uid, gid);
    std::vector<std::string> args = {"-c", tree.config()};
    if (c.foreground) args.insert(args.begin(), "-d");
    if (c.refused != nullptr) {
      ProcessResult r = RunProcess(tree.daemon(), args, seconds(30));
      EXPECT_EQ(r.status, ExitStatus::Exited(1)) << Shown(r);
      const std::string line = "Запуск от имени root отклонён: каталог " + tree.dir(c.refused) +
                               " принадлежит пользователю nobody, созданные файлы были бы ему "
                               "недоступны; запустите от его имени: runuser -u nobody -- " +
                               tree.daemon() + " <параметры>\n";
      EXPECT_TRUE(Contains(r.err, line)) << line << Shown(r);
      EXPECT_EQ(lines(r.err).size(), 1u) << "one line: " << Shown(r);
      EXPECT_EQ(tree.files(), (std::map<std::string, uid_t>{})) << "nothing created";
    } else {
      Process daemon;
      ASSERT_TRUE(daemon.start(tree.daemon(), args));
      ASSERT_TRUE(daemon.waitForStdout(kReadyLine, seconds(20)))
          << daemon.stdoutText() << daemon.stderrText();
      ASSERT_TRUE(WaitFor(tree.dir("run") + "/journal-health", "\"writable\":true", seconds(10)));
      EXPECT_EQ(tree.files(),
                (std::map<std::string, uid_t>{{"db/tavrel.db3", 0}, {"run/journal-health", 0}}));
      ASSERT_TRUE(daemon.kill(SIGTERM));
      EXPECT_EQ(daemon.wait(seconds(10)), ExitStatus::Exited(0)) << daemon.stderrText();
    }
  }
}

// As the documentation says to run it by hand: as the service user, in the
// package's directories, as a daemon. Every file it makes is that user's.
TEST(RunningByHand, TheServiceUserRunsItAndOwnsEveryFileItMakes) {
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(ServiceUser(&uid, &gid)) << "the test runs the daemon as the user nobody";
  HandTree tree;
  for (const char* name : {"db", "log", "run"}) tree.own(name, uid, gid);
  ProcessResult launch =
      RunProcess("/usr/sbin/runuser", AsServiceUser({tree.daemon(), "-c", tree.config()}),
                 seconds(60));
  ASSERT_EQ(launch.status, ExitStatus::Exited(0)) << Shown(launch);
  const std::string pidFile = tree.dir("run") + "/norvalen.pid";
  const pid_t pid = static_cast<pid_t>(std::atol(ReadFile(pidFile).value_or("0").c_str()));
  ASSERT_GT(pid, 0);
  const KillAtEnd killer{pid};
  const std::string log = tree.dir("log") + "/norvalen.log";
  ASSERT_TRUE(WaitFor(log, kReadyLine, seconds(10)));

  ASSERT_TRUE(WaitFor(tree.dir("run") + "/journal-health", "\"writable\":true", seconds(10)));
  EXPECT_EQ(tree.files(), (std::map<std::string, uid_t>{{"db/tavrel.db3", uid},
                                                        {"log/norvalen.log", uid},
                                                        {"log/norvalen.err", uid},
                                                        {"run/journal-health", uid},
                                                        {"run/norvalen.pid", uid}}));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(WaitFor(log, "Остановка сервера по сигналу : 15", seconds(10)));
}

// ---- The package installed, removed and purged by dpkg ----

// A throwaway copy of this machine to install the package on for real: in a
// mount namespace of its own, an overlay over / whose changes go to a tmpfs
// is the root of every command run(); /proc and /dev are this machine's,
// /run is empty (no service manager). dpkg's database, /etc/passwd, /opt
// and /var/opt change there only, and vanish with the namespace when the
// test ends. The build tree is seen at its own path there.
class ThrowawaySystem {
 public:
  // Sets the copy up; false (and a test failure) when this machine cannot
  // (it needs root, unshare, nsenter and overlayfs).
  bool start() {
    const char* const kSetUp =
        "set -e; mount -t tmpfs tmpfs \"$0\"; mkdir \"$0/upper\" \"$0/work\" \"$0/root\"; "
        "mount -t overlay overlay -o lowerdir=/,upperdir=\"$0/upper\",workdir=\"$0/work\" \"$0/root\"; "
        "mount --bind /proc \"$0/root/proc\"; mount --rbind /dev \"$0/root/dev\"; "
        "mount -t tmpfs tmpfs \"$0/root/run\"; echo ready; exec chroot \"$0/root\" sleep 600";
    if (!holder_.start("/usr/bin/unshare", {"--mount", "--propagation", "private", "--", "/bin/sh",
                                           "-c", kSetUp, mountPoint_.path()})) {
      ADD_FAILURE() << holder_.error();
      return false;
    }
    if (!holder_.waitForStdout("ready", seconds(20))) {
      ADD_FAILURE() << "no overlay copy of this machine (root, unshare and overlayfs needed): "
                    << holder_.stderrText();
      return false;
    }
    return true;
  }

  // The shell command `command` run in the copy, as root, with a plain PATH.
  ProcessResult run(const std::string& command, seconds timeout = seconds(60)) {
    return RunProcess("/usr/bin/nsenter", enter(command), timeout);
  }
  // The same, left running in `process`.
  bool launch(Process& process, const std::string& command) {
    return process.start("/usr/bin/nsenter", enter(command));
  }
  // This machine's path of `path` in the copy.
  std::string host(const std::string& path) const {
    return "/proc/" + std::to_string(holder_.pid()) + "/root" + path;
  }

 private:
  std::vector<std::string> enter(const std::string& command) const {
    return {"-t", std::to_string(holder_.pid()), "-m", "-r", "-w", "/usr/bin/env", "-i",
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
            "/bin/sh", "-c", command};
  }

  TempDir mountPoint_;
  Process holder_;
};

// Whether process `pid` has ended: it is gone, or a zombie that whoever
// adopted it (a daemon's parent is this machine's process 1) has not
// reaped yet.
bool Ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const size_t close = stat.rfind(") ");
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// The copy with the package of this build tree installed, its user and
// directories made by postinst.
class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    deb_ = MakePackage(debDir_);
    ASSERT_FALSE(deb_.empty());
    ASSERT_TRUE(system_.start());
    ProcessResult install = system_.run("dpkg -i " + deb_);
    ASSERT_EQ(install.status, ExitStatus::Exited(0)) << Shown(install);
  }

  // True when the copy knows the user or group `name` ("passwd", "group").
  bool has(const char* database, const char* name) {
    return system_.run(std::string("getent ") + database + " " + name).status ==
           ExitStatus::Exited(0);
  }
  // dpkg's word for the package's state: "installed", "config-files",
  // "not-installed".
  std::string state() {
    return trim(system_.run("dpkg-query -W -f='${db:Status-Status}' norvalen 2>/dev/null || "
                            "echo not-installed").out);
  }
  // The pid of the one process that runs `program` in the copy; 0 when
  // there is none or more than one. Copies made by other tests at the same
  // time have roots of their own.
  pid_t running(const std::string& program) {
    ProcessResult r = system_.run(
        "for proc in /proc/[0-9]*; do [ \"$(readlink $proc/exe 2>/dev/null)\" = " + program +
        " ] && [ $proc/root -ef / ] && echo ${proc#/proc/}; done; true");
    const std::vector<std::string> words = lines(trim(r.out));
    if (words.size() != 1 || Contains(words[0], " ")) return 0;
    return static_cast<pid_t>(std::atol(words[0].c_str()));
  }

  const std::string journal = "/var/opt/norvalen/db/tavrel.db3";
  TempDir debDir_;
  std::string deb_;
  ThrowawaySystem system_;
};

// A PayBonus that waits at the centre while the package is removed, by a
// daemon that an administrator started by hand from the package's program
// as the README says: in the foreground (-d) or as a daemon (its pid file
// in /var/opt/norvalen/run). The removal stops it with SIGTERM, so that the
// POS gets its reply and the journal its row, and only then takes the
// program away; the journal stays.
TEST_F(InstalledPackage, ARemovalStopsADaemonStartedByHandAfterItsOperation) {
  struct Case {
    const char* what;
    const char* options;
    const char* cheque;
  };
  // The second case installs the package again: it finds the first one's
  // journal.
  for (const Case& c : {Case{"in the foreground", "-d", "41"}, Case{"as a daemon", "", "42"}}) {
    SCOPED_TRACE(c.what);
    if (state() != "installed") {
      ProcessResult install = system_.run("dpkg -i " + deb_);
      ASSERT_EQ(install.status, ExitStatus::Exited(0)) << Shown(install);
    }
    TavrelSim sim;
    ASSERT_TRUE(sim.start(R"({"root": "PayBonus", "delay_ms": 2000})")) << sim.error();
    const int port = FindFreeTcpPort();
    Process daemon;
    ASSERT_TRUE(system_.launch(daemon, "exec runuser -u norvalen -- /opt/norvalen/bin/norvalen " +
                                           std::string(c.options) + " -p " + std::to_string(port) +
                                           " -u " + sim.url()));
    TcpClient pos;
    ASSERT_TRUE(pos.connect(port, seconds(20))) << daemon.stdoutText() << daemon.stderrText();
    const pid_t pid = running("/opt/norvalen/bin/norvalen");
    ASSERT_GT(pid, 0);
    const KillAtEnd killer{pid};
    ASSERT_TRUE(pos.sendRaw(
        R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":")" + std::string(c.cheque) +
        R"(","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
        R"("Transact":{"DateTime":"20261211100000","Location":"12"}}}})"));
    ASSERT_TRUE(WaitUntil([&] { return sim.stats()["in_flight"].asInt() == 1; }, seconds(10)));

    ProcessResult remove = system_.run("dpkg -r norvalen", seconds(90));
    EXPECT_EQ(remove.status, ExitStatus::Exited(0)) << Shown(remove);
    EXPECT_TRUE(Ended(pid)) << "the daemon outlived the removal";
    const std::optional<std::string> reply = pos.readLine(seconds(1));
    ASSERT_TRUE(reply) << "the payment was cut off";
    Json::Value answer;
    ASSERT_TRUE(JsonParse(*reply, answer)) << *reply;
    EXPECT_EQ(answer["TVL"]["PayBonus"]["err"], "0") << *reply;
    // SQLite resolves the /proc/<pid>/root link away: a copy is read.
    TempDir copy;
    fs::copy_file(system_.host(journal), copy.file("tavrel.db3"));
    const std::vector<Row> rows =
        Query(copy.file("tavrel.db3"), "select Response is not null from ALL_OPERATIONS "
                                       "where ID = '20261211100000#" + std::string(c.cheque) + "#3'");
    EXPECT_EQ(rows, (std::vector<Row>{{"1"}})) << "the payment's row with its reply, kept";
    EXPECT_EQ(state(), "config-files");
    EXPECT_FALSE(fs::exists(system_.host("/opt/norvalen/bin/norvalen")));
  }
}

// "apt-get purge" straight away, with a daemon started by hand from the
// package's program: the removal stops it first, and the purge is whole:
// the journal's directory, the user and the group go.
TEST_F(InstalledPackage, APurgeStopsADaemonStartedByHandFirstAndRemovesEverything) {
  const int port = FindFreeTcpPort();
  ProcessResult start = system_.run("runuser -u norvalen -- /opt/norvalen/bin/norvalen -p " +
                                    std::to_string(port));
  ASSERT_EQ(start.status, ExitStatus::Exited(0)) << Shown(start);
  const pid_t pid = running("/opt/norvalen/bin/norvalen");
  ASSERT_GT(pid, 0);
  const KillAtEnd killer{pid};
  ASSERT_TRUE(fs::exists(system_.host(journal)));

  ProcessResult purge = system_.run("dpkg --purge norvalen", seconds(90));
  EXPECT_EQ(purge.status, ExitStatus::Exited(0)) << Shown(purge);
  EXPECT_TRUE(Ended(pid)) << "the daemon outlived the purge";
  EXPECT_TRUE(Contains(purge.out, "norvalen: stopping the daemon started by hand (pid " +
                                      std::to_string(pid) + ")"))
      << Shown(purge);
  EXPECT_FALSE(fs::exists(system_.host("/var/opt/norvalen")));
  EXPECT_FALSE(has("passwd", "norvalen"));
  EXPECT_FALSE(has("group", "norvalen"));
  EXPECT_EQ(state(), "not-installed");
}

// A daemon the removal does not stop (started from a copy of the program)
// holds the journal when the package is purged: the purge deletes nothing
// of /var/opt/norvalen and keeps the user, says so on standard error and
// fails, so that dpkg keeps the package to be purged again; once the
// daemon is stopped, the next purge is whole.
TEST_F(InstalledPackage, APurgeNeverDeletesTheJournalOfARunningDaemon) {
  const int port = FindFreeTcpPort();
  ProcessResult start = system_.run(
      "cp /opt/norvalen/bin/norvalen /usr/local/bin/norvalen-copy && "
      "runuser -u norvalen -- /usr/local/bin/norvalen-copy -p " + std::to_string(port));
  ASSERT_EQ(start.status, ExitStatus::Exited(0)) << Shown(start);
  const pid_t pid = running("/usr/local/bin/norvalen-copy");
  ASSERT_GT(pid, 0);
  const KillAtEnd killer{pid};
  struct stat before;
  ASSERT_EQ(::stat(system_.host(journal).c_str(), &before), 0);

  ProcessResult purge = system_.run("dpkg --purge norvalen", seconds(90));
  EXPECT_EQ(purge.status, ExitStatus::Exited(1)) << Shown(purge);
  EXPECT_TRUE(Contains(purge.err, "norvalen: /var/opt/norvalen is kept, with the journal and the "
                                  "user norvalen: process " + std::to_string(pid) +
                                  " still uses it; stop it, then purge again\n"))
      << Shown(purge);
  EXPECT_FALSE(Ended(pid)) << "the daemon is not the package's to stop";
  struct stat after;
  ASSERT_EQ(::stat(system_.host(journal).c_str(), &after), 0) << "the journal was deleted";
  EXPECT_EQ(after.st_ino, before.st_ino);
  TcpClient pos;
  ASSERT_TRUE(pos.connect(port));
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}}})"));
  EXPECT_TRUE(pos.readLine(seconds(10))) << "the daemon serves on";
  EXPECT_TRUE(has("passwd", "norvalen"));
  EXPECT_TRUE(has("group", "norvalen"));
  EXPECT_EQ(state(), "config-files") << "left for the purge to be done again";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitUntil([&] { return Ended(pid); }, seconds(20)));
  purge = system_.run("dpkg --purge norvalen", seconds(90));
  EXPECT_EQ(purge.status, ExitStatus::Exited(0)) << Shown(purge);
  EXPECT_FALSE(fs::exists(system_.host("/var/opt/norvalen")));
  EXPECT_FALSE(has("passwd", "norvalen"));
  EXPECT_FALSE(has("group", "norvalen"));
  EXPECT_EQ(state(), "not-installed");
}

}  // namespace
