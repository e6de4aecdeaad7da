// The command line of norvalen-journal and its exit statuses.
//
//   norvalen-journal [--db FILE] [--config FILE] [--format table|csv|json]
//                    [--wait SECONDS] COMMAND [options]
//
// Options may stand before or after the command; each command takes only
// its own (a misplaced one is a usage error rather than something silently
// ignored).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_OPTIONS_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_OPTIONS_H_

#include <string>

#include "journal_location.h"
#include "journal_output.h"
#include "journal_patience.h"
#include "journal_view.h"

namespace journal {

enum ExitStatus {
  kExitDone = 0,
  kExitUsage = 1,             // a wrong command, option or value
  kExitNoJournal = 2,         // the journal cannot be opened or is not one
  kExitNotFound = 3,          // show, release: no operation has that ID
  kExitJournalFailed = 4,     // a read or write of the journal failed (also: held
                              // by another program past --wait)
  kExitNothingToRelease = 5,  // release: nothing to release now, or not now
};

enum class Command { kNone, kList, kPending, kUnfinished, kOffline, kShow, kRelease, kPrune };

struct Options {
  LocationRequest location;
  Format format = Format::kTable;
  Command command = Command::kNone;
  Selection selection;
  std::string invokedAs;  // argv[0]: how show names this tool in a command
  std::string id;         // show, release
  std::string before;     // prune: stamp, from --before or --keep-days
  bool dryRun = false;
  bool help = false;
  int waitSeconds = kDefaultWaitSeconds;  // --wait: patience with a held journal
};

// The most days --keep-days takes: a century.
constexpr int kMaxKeepDays = 36500;

extern const char kProgram[];
extern const char kUsage[];

// Reads the command line into `options`. -1 to go on, else the exit status
// (a usage error has been reported on standard error).
int ParseOptions(int argc, char** argv, Options* options);

// One line on standard error: "norvalen-journal: <text>".
void Complain(const std::string& text);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_OPTIONS_H_
