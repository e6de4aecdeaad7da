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
#include "support/tcp_client.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// What a register gets, with its modes: the same in the install tree and in
// the package. Never tavrel-sim, never a test.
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
    {"/usr/share/doc/norvalen/docs/operations.md", 0644},
    {"/usr/share/doc/norvalen/docs/protocol.md", 0644},
    {"/usr/share/doc/norvalen/copyright", 0644},
    {"/usr/share/doc/norvalen/changelog.gz", 0644},
    {"/usr/share/lintian/overrides/norvalen", 0644},
};

// Kills the daemon `pid` when the test leaves, however it leaves.
struct KillAtEnd {
  pid_t pid;
  ~KillAtEnd() {
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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
      EXPECT_FALSE(contains(cache, "HTTPLIB_FOUND")) << "cpp-httplib looked for";
      EXPECT_FALSE(contains(cache, "GTest_DIR")) << "GoogleTest looked for";
    } else {
      EXPECT_EQ(r.status, ExitStatus::Exited(1)) << Shown(r);
      EXPECT_TRUE(contains(r.out + r.err, c.missing)) << Shown(r);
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
    EXPECT_TRUE(contains(cpack, "set(CPACK_PACKAGE_CONTACT \"" + c.maintainer + "\")")) << cpack;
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
  EXPECT_EQ(FilesUnder(root.path()), kRegisterFiles);
  EXPECT_EQ(ReadFile(at("/etc/opt/norvalen/tavrel.conf")),
            ReadFile(std::string(NORVALEN_SOURCE_DIR) + "/packaging/tavrel.conf"));
  ProcessResult version = RunTool({at("/opt/norvalen/bin/norvalen"), "-v"});
  EXPECT_EQ(version.status, ExitStatus::Exited(0)) << Shown(version);
  EXPECT_TRUE(contains(version.out, NORVALEN_VERSION)) << Shown(version);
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
    EXPECT_TRUE(contains(man.out, std::string("\n") + section + "\n")) << section;
  }
  EXPECT_TRUE(contains(man.out, "norvalen " NORVALEN_VERSION));
  // Every option the daemon accepts is described under OPTIONS.
  const size_t from = man.out.find("\nOPTIONS\n");
  const size_t to = man.out.find("\nFILES\n");
  ASSERT_LT(from, to);
  const std::string options = man.out.substr(from, to - from);
  for (const char* c = szGetopt; *c != '\0'; ++c) {
    if (*c == ':') continue;
    bool described = false;
    for (const char* after : {" ", ",", "\n"}) {
      described = described || contains(options, std::string(" -") + *c + after);
    }
    EXPECT_TRUE(described) << "-" << *c << " in\n" << options;
  }
}

// /usr/share/doc/norvalen: the README, the operator's reference and the
// protocol reference as they are in the source (and where, so that their
// links to each other hold), the copyright file in Debian's
// machine-readable format, and the changelog compressed as "gzip -9n" does
// it (no name, no time), in Debian's changelog format with an entry for
// this version by the package's Maintainer.
TEST_F(InstallTree, TheDocumentationDirectoryHoldsTheDocsCopyrightAndChangelog) {
  const std::string doc = at("/usr/share/doc/norvalen/");
  const std::string source = std::string(NORVALEN_SOURCE_DIR) + "/";
  for (const char* file : {"README.md", "docs/operations.md", "docs/protocol.md"}) {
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
  while (!contains(ReadFile(path).value_or(""), part)) {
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
  EXPECT_TRUE(contains(ReadFile(log + ".1").value_or(""), ready)) << "the old lines, uncompressed";
  EXPECT_EQ(ReadFile(log), std::optional<std::string>("")) << "emptied in place";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor(log, "Остановка сервера по сигналу : 15", seconds(10)));
  const std::string after = ReadFile(log).value_or("");
  EXPECT_EQ(after.find('\0'), std::string::npos) << "written at the new end, not the old offset";
  EXPECT_EQ(after.substr(0, 1), "(") << after;
  EXPECT_FALSE(contains(after, ready));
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
    EXPECT_FALSE(contains(name, "-dev") || contains(name, "gtest") || contains(name, "httplib"))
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
  EXPECT_EQ(files, kRegisterFiles);
  EXPECT_FALSE(contains(list.out, "tavrel-sim"));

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
  ProcessResult lintian = RunTool(
      {"lintian", "--display-info", "--show-overrides", "--fail-on", "none", deb}, {}, seconds(100));
  std::vector<std::string> faults, overridden;
  for (const std::string& line : lines(lintian.out)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 ||
        contains(line, "unused-override") || contains(line, "mismatched-override")) {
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
    EXPECT_TRUE(contains(line, "dir-or-file-in-opt") || contains(line, "dir-or-file-in-etc-opt"))
        << "only the /opt layout is overridden: " << line;
  }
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
    // grep and stat only read: the real ones.
    for (const char* tool : {"grep", "stat"}) {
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
  EXPECT_TRUE(contains(last.out, "systemctl enable --now norvalen")) << last.out;
  EXPECT_TRUE(contains(last.out, "ru_RU.UTF-8")) << "the missing locale is named";
}

TEST_F(MaintainerScript, AnUpgradeKeepsTheUserAndWhatTheJournalDirectoryHolds) {
  std::vector<std::string> commands = run("postinst", {"configure", "0.1.0.146"}, {"USER_EXISTS=1"});
  EXPECT_FALSE(ranAny(commands, "adduser"));
  EXPECT_FALSE(ranAny(commands, "chown"));
  EXPECT_TRUE(ran(commands, "install -d -o norvalen -g norvalen -m 0750 /var/opt/norvalen/db"));
  EXPECT_FALSE(ranAny(commands, "systemctl enable"));
  EXPECT_FALSE(ranAny(commands, "systemctl start"));
  EXPECT_FALSE(contains(last.out, "systemctl enable --now")) << "said at the first install";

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
    EXPECT_TRUE(contains(r.err, line + "\n")) << line << "\n" << Shown(r);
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
      EXPECT_TRUE(contains(r.err, line)) << line << Shown(r);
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

}  // namespace
