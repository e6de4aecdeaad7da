// Releasing what a row may still hold at the centre. The daemon settles
// only its current payment; a write-off or return that it no longer holds
// (replaced by a later one, lost in a restart) is released by repeating it
// and undoing the repeat: the centre answers a repeat of the same order as
// it answered the first request, and the Undo releases the order. Support
// sends the two requests through norvalen-pos while the register is idle,
// as the POS would send them.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_RELEASE_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_RELEASE_H_

#include <string>
#include <vector>

#include "journal_location.h"
#include "journal_row.h"

namespace journal {

// The two POS requests, one line of JSON each: the PayBonus or PayReturn
// of the stored request block of `row` (a write-off or return read with
// its texts) and an Undo, each in the daemon's envelope. False, with *why in Russian, when the row
// holds no request the POS could send again.
bool ReleaseRequests(const JournalRow& row, const DaemonAddress& daemon,
                     std::vector<std::string>* lines, std::string* why);

// The shell command that sends them, as lines to print: this tool as it
// was called (`invokedAs`, its argv[0]) with the journal options as they
// were given, "release ID", piped into the norvalen-pos beside it with what
// it needs to reach the daemon. Where a line would be longer than a
// terminal's it is continued ("\\") before the next option or the pipe.
std::vector<std::string> ReleaseCommand(const std::string& invokedAs,
                                        const LocationRequest& location, const std::string& id,
                                        const DaemonAddress& daemon);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_RELEASE_H_
