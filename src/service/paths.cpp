/*
 * Finds the configuration file and derives every runtime file path from configuration keys,
 * falling back to built-in directories. absolutePaths then anchors each relative result at a base
 * directory. derivePaths does not touch the filesystem. Only findConfigFile looks at it.
 */
#include "service/paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/config.h"
#include "service/options.h"

const char* const szConfDir = "/etc/opt/norvalen";
const char* const szLookPaths[] = {"/etc/opt/norvalen", "/etc/norvalen", "/usr/etc/norvalen",
                                   "/opt/norvalen/etc", "/usr/local/etc/norvalen", nullptr};
const char* const szPidDir = "/var/opt/norvalen/run";
const char* const szLogDir = "/var/opt/norvalen/log";
const char* const szDbDir = "/var/opt/norvalen/db";

namespace {

// False only when the path names nothing: a file that is there but cannot
// be reached or read is not taken for a missing one.
bool names_a_file(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

std::string findConfigFile(bool given, const std::string& configOption) {
  // With -c, a path that names nothing yields an empty string and no search follows.
  if (given) return names_a_file(configOption) ? configOption : std::string();
  std::string first = std::string(szConfDir) + "/" + szConfFileName;
  if (FileExists(first.c_str())) return first;
  // The fixed directory is tried first, then each entry of szLookPaths until the null terminator.
  // The first candidate that FileExists accepts wins.
  for (const char* const* dir = szLookPaths; *dir != nullptr; ++dir) {
    std::string candidate = std::string(*dir) + "/" + szConfFileName;
    if (FileExists(candidate.c_str())) return candidate;
  }
  return "";
}

namespace {

std::string key(const char* name, const Json::Value& conf) { return getConfVal(name, conf, ""); }

std::string in_dir(const std::string& dir, const std::string& configured,
                   const std::string& fallbackName) {
  // With dir "/var/x": an empty name gives "/var/x/" plus the fallback, "/a/b.db" stays as it is,
  // and "j.db" gives "/var/x/j.db".
  if (configured.empty()) return dir + "/" + fallbackName;
  if (configured[0] == '/') return configured;
  return dir + "/" + configured;
}

std::string or_default(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

FilePaths derivePaths(const std::string& progname, const Json::Value& conf) {
  FilePaths p;
  const std::string runDir = or_default(key("RunPath", conf), szPidDir);
  // The pid file takes the program's name, while the health file keeps its fixed name in the same
  // directory.
  p.pidFile = runDir + "/" + progname + ".pid";
  p.healthFile = runDir + "/" + kJournalHealthName;
  // An empty DataBaseFile gives "tavrel.db3" inside DbPath or the built-in db directory.
  p.dbFile = in_dir(or_default(key("DbPath", conf), szDbDir), key("DataBaseFile", conf),
                    "tavrel.db3");
  p.logDir = or_default(key("LogPath", conf), szLogDir);
  p.logFile = in_dir(p.logDir, key("LogFile", conf), progname + ".log");
  p.errFile = in_dir(p.logDir, key("ErrorFile", conf), progname + ".err");
  p.dbgFile = in_dir(p.logDir, key("DebugFile", conf), progname + ".dbg");
  return p;
}

namespace {

std::string from(const std::string& base, const std::string& path) {
  // Absolute or empty paths are left alone, and so is everything when base is empty. Otherwise
  // base "/home/u" turns "log" into "/home/u/log", and base "/" gives "/log" without a doubled
  // slash.
  if (path.empty() || path[0] == '/' || base.empty()) return path;
  return base.back() == '/' ? base + path : base + "/" + path;
}

}  // namespace

FilePaths absolutePaths(FilePaths paths, const std::string& base) {
  // All seven FilePaths fields are rewritten in place on the copy taken by value.
  for (std::string* path : {&paths.pidFile, &paths.healthFile, &paths.dbFile, &paths.logDir,
                            &paths.logFile, &paths.errFile, &paths.dbgFile}) {
    *path = from(base, *path);
  }
  return paths;
}
