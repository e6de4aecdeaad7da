// Where the journal is, and where the POS finds the daemon: what the
// daemon reads from the same configuration, so that support staff need not
// know the paths, the port or the request envelope.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_LOCATION_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_LOCATION_H_

#include <json/json.h>

#include <string>
#include <vector>

namespace journal {

struct LocationRequest {
  std::string dbFile;  // --db: this file
  bool configGiven = false;
  std::string configFile;  // --config: this configuration instead of the search
};

// What norvalen-pos needs to send requests to the daemon as the POS does.
struct DaemonAddress {
  std::string host;  // "" for the register itself, norvalen-pos's default
  int port = 0;
  bool rooted = true;  // CheckPmtJsonRoot: requests carry a root member
  std::string root;    // PmtJsonRootName
};

// The daemon's address as it reads it from `conf`: the port by its own rule
// (service/startup.h), its "ListenAddress" unless that is every local
// address or the loopback one, and the request envelope.
DaemonAddress ReadDaemonAddress(const Json::Value& conf);

struct Location {
  std::string journal;
  DaemonAddress daemon;
};

// The journal's path and the daemon's address. The configuration is found
// and read as the daemon finds and reads it (--config, or the first
// readable tavrel.conf of the search directories; none means defaults).
// The journal is --db, else DbPath/DataBaseFile of it, a relative path
// taken from the current directory, as the daemon takes it from the
// directory it was started in. With --db the configuration is read only
// when `withDaemon`. What the daemon would only warn about (a configuration
// that is missing, does not parse, or holds no object) is left in
// `warnings`, one line each.
Location LocateJournal(const LocationRequest& request, bool withDaemon,
                       std::vector<std::string>* warnings);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_LOCATION_H_
