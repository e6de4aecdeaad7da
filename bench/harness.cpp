/*
 * Builds the POS request texts, drives one real daemon as a POS does, and turns timings into
 * figures. DaemonSide::start fills the daemon's journal with CreateJournal before launch starts
 * the process, opens the POS connection and sends Connect. Every later request goes through ask,
 * which sends one text and demands err "0" under the command's name. Percentile, MsSince and Timed
 * turn steady-clock samples into milliseconds and ranks. PrintMachine records the machine and the
 * journal's file system alongside the figures.
 */
#include "harness.h"

#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <curl/curl.h>
#include <sqlite3.h>

#include "floor.h"
#include "util/json_value.h"

namespace bench {

namespace {

// The fixed "DateTime" of every dated PayBonus, so dated payments differ only by cheque number.
const char kPayDate[] = "20261211100000";

// The cheque of `lines` purchase lines, as the POS sends it.
std::string Cheque(int lines) {
  // Lines are numbered from 1 and share price, base price and count. Two lines give
  // [{"art":"1",...},{"art":"2",...}], and zero lines give "[]".
  std::string out = "[";
  for (int i = 1; i <= lines; ++i) {
    if (i > 1) out += ",";
    out += R"({"art":")" + std::to_string(i) + R"(","price":"95","base_price":"100","cnt":"2"})";
  }
  return out + "]";
}

// Returns the rest of the first line that starts with key, after its first colon and any spaces.
// "model name\t: X" yields "X". A missing file or key gives "unknown".
std::string FirstLineWith(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      const std::size_t colon = line.find(':');
      std::size_t from = colon == std::string::npos ? key.size() : colon + 1;
      while (from < line.size() && line[from] == ' ') ++from;
      return line.substr(from);
    }
  }
  return "unknown";
}

std::string FileSystemOf(const std::string& dir) {
  struct statfs fs;
  // A failing statfs yields "unknown" instead of stopping the run.
  if (statfs(dir.c_str(), &fs) != 0) return "unknown";
  // Only the listed magic numbers get a name; any other type is printed in hex.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(fs.f_type));
      return hex;
    }
  }
}

}  // namespace

const char kCommit[] = R"({"TVL":{"Commit":{}}})";
const char kConnect[] = R"({"TVL":{"Connect":{}}})";

// cardInfo is assigned in the body rather than the initialiser list because it is declared before
// cheque; initialised there, it would be built from a still-empty cheque.
Requests::Requests(int lines) : cheque(Cheque(lines)) {
  cardInfo = R"({"TVL":{"CardInfo":{"CardNum":"7001","Check":)" + cheque + "}}}";
}

std::string Requests::payBonus(long long checkNum, bool dated) const {
  const std::string n = std::to_string(checkNum);
  // With dated false the whole "DateTime" member and its comma are left out, so the transaction
  // keeps only "ID" and "Location".
  const std::string date = dated ? std::string(R"("DateTime":")") + kPayDate + R"(",)" : "";
  return R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":")" + n + R"(","Check":)" + cheque +
         R"(,"Transact":{"ID":")" + n + R"(",)" + date + R"("Location":"12"}}}})";
}

Json::Value KeepAliveConfig(bool keepAlive) {
  Json::Value extra(Json::objectValue);
  extra["KeepAlive"] = keepAlive ? "1" : "0";
  return extra;
}

bool DaemonSide::start(const std::string& url, int rows, const Json::Value& extra,
                       std::string* why) {
  // The journal is made before launch, so the daemon starts on a journal that already holds the
  // rows.
  const int rc = CreateJournal(daemon_.journalPath(), rows);
  if (rc != 0) {
    *why = "cannot create the daemon's journal: SQLite " + std::to_string(rc);
    return false;
  }
  return launch(url, extra, why);
}

bool DaemonSide::launch(const std::string& url, const Json::Value& extra, std::string* why) {
  if (!daemon_.start(url, extra)) {
    *why = "the daemon did not start:\n" + daemon_.error();
    return false;
  }
  if (!pos_.connect(daemon_.port())) {
    *why = "no POS connection to the daemon";
    return false;
  }
  // Connect is part of every launch, so each later ask runs on a connected session.
  return ask(kConnect, "Connect", why);
}

bool DaemonSide::ask(const std::string& request, const char* command, std::string* why) {
  if (!pos_.sendRaw(request)) {
    *why = std::string(command) + ": send failed";
    return false;
  }
  // Waits up to 30 seconds for one reply line; no line fails the request.
  std::optional<std::string> line = pos_.readLine(std::chrono::seconds(30));
  Json::Value reply;
  // isObject is checked before indexing, since JsonCpp rejects string indexing of other value
  // types. A missing TVL, command or err member compares unequal to "0" and fails too.
  if (!line || !JsonParse(*line, reply) || !reply.isObject() ||
      reply["TVL"][command]["err"] != "0") {
    *why = std::string(command) + ": no success reply: " + (line ? *line : "(nothing)");
    return false;
  }
  return true;
}

bool DaemonSide::cardInfo(const Requests& requests, std::string* why) {
  return ask(requests.cardInfo, "CardInfo", why);
}

bool DaemonSide::payAndCommit(const Requests& requests, long long checkNum, std::string* why) {
  // Commit is sent only after PayBonus succeeded, so *why names the step that failed.
  return ask(requests.payBonus(checkNum), "PayBonus", why) && ask(kCommit, "Commit", why);
}

bool DaemonSide::stop(std::string* why) {
  if (daemon_.stop()) return true;
  *why = "the daemon did not stop cleanly:\n" + daemon_.error();
  return false;
}

double Percentile(std::vector<double> ms, int percent) {
  // ms is taken by value, so sorting leaves the caller's samples in their order.
  std::sort(ms.begin(), ms.end());
  // The rank is ceil(percent × n / 100). For n = 200 and percent 99, (19800 + 99) / 100 = 198, the
  // 198th smallest; percent 100 gives the maximum.
  std::size_t rank = (static_cast<std::size_t>(percent) * ms.size() + 99) / 100;
  rank = std::min(std::max<std::size_t>(rank, 1), ms.size());
  return ms[rank - 1];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Only a step that succeeded is recorded, so a failure leaves *into unchanged.
bool Timed(const std::function<bool()>& step, std::vector<double>* into) {
  const Clock::time_point start = Clock::now();
  if (!step()) return false;
  into->push_back(MsSince(start));
  return true;
}

void PrintMachine(const std::string& journalDir) {
  struct utsname os;
  uname(&os);
  std::printf("machine: %s, %ld cores, %s %s %s\n",
              FirstLineWith("/proc/cpuinfo", "model name").c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              os.sysname, os.release, os.machine);
  std::printf("journal directory: %s (%s); libcurl %s, SQLite %s\n", journalDir.c_str(),
              FileSystemOf(journalDir).c_str(), curl_version_info(CURLVERSION_NOW)->version,
              sqlite3_libversion());
}

}  // namespace bench
