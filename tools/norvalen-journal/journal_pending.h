// The daemon's pending payment as the tool sees it: the write-off or return
// that a Commit or Undo from the POS would settle now, kept by the daemon
// in the file beside the journal (storage/pending_file.h). No file: nothing
// is pending and the register is idle.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_PENDING_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_PENDING_H_

#include <string>

namespace journal {

struct PendingMark {
  bool known = false;    // the file was read, or there is none
  bool present = false;  // the daemon holds a payment to settle
  std::string row;       // its journal key; "" when it has no row
  std::string problem;   // why the file could not be read (not `known`)
};

// Reads the pending file of the journal at `journalPath`. A file that
// cannot be read, holds no JSON object or a "Row" that is not a text is
// not `known`, with the reason in `problem`.
PendingMark ReadPendingMark(const std::string& journalPath);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_PENDING_H_
