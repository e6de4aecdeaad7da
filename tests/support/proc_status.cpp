/*
 * Reads one numeric field from the kernel's /proc status file of a process; each public function
 * names its field.
 */
#include "support/proc_status.h"

#include <cstdlib>
#include <string>

#include "support/tempdir.h"

namespace {

// The number after "<name>:" in /proc/<pid>/status.
std::optional<long> status_number(pid_t pid, const std::string& name) {
  const std::optional<std::string> status =
      ReadFile("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  // The leading newline makes the key match only at the start of a line, not inside a longer name.
  const std::string key = "\n" + name + ":";
  const std::size_t at = status->find(key);
  if (at == std::string::npos) return std::nullopt;
  const char* begin = status->c_str() + at + key.size();
  char* end = nullptr;
  const long value = std::strtol(begin, &end, 10);
  // strtol skips the spaces after the colon and stops at the unit; a value with no digits gives
  // nothing.
  if (end == begin) return std::nullopt;
  return value;
}

}  // namespace

std::optional<long> ResidentKb(pid_t pid) { return status_number(pid, "VmRSS"); }

std::optional<long> PeakResidentKb(pid_t pid) { return status_number(pid, "VmHWM"); }

std::optional<long> ThreadCount(pid_t pid) { return status_number(pid, "Threads"); }
