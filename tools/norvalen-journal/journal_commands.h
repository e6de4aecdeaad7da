// The commands of norvalen-journal. Each opens the journal, reads what it
// needs, lets the journal go, and only then prints; each returns the exit
// status (journal_options.h).
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_COMMANDS_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_COMMANDS_H_

#include <ostream>
#include <string>

#include "journal_location.h"
#include "journal_options.h"

namespace journal {

// Whether `command` needs the daemon's address (journal_location.h).
bool NeedsDaemon(Command command);

// Runs `options.command` on the journal at `location`, printing to `out`.
int RunCommand(const Options& options, const Location& location, std::ostream& out);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_COMMANDS_H_
