// Where the journal is: the file the daemon would open with the same
// configuration, so that support staff need not know the paths.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_LOCATION_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_LOCATION_H_

#include <string>
#include <vector>

namespace journal {

struct LocationRequest {
  std::string dbFile;  // --db: this file, no configuration read
  bool configGiven = false;
  std::string configFile;  // --config: this configuration instead of the search
};

// The journal's path. With --db that file. Otherwise the configuration is
// found and read as the daemon finds and reads it (--config, or the first
// readable tavrel.conf of the search directories; none means defaults),
// and the journal is DbPath/DataBaseFile of it, a relative path taken from
// the current directory, as the daemon takes it from the directory it was
// started in. What the daemon would only warn about (a configuration that
// is missing, does not parse, or holds no object) is left in `warnings`,
// one line each.
std::string LocateJournal(const LocationRequest& request, std::vector<std::string>* warnings);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_LOCATION_H_
