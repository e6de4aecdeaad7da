// The journal's part of `norvalen-pos --check`. The check's user need not
// read the journal (it holds card numbers), and a reader would not see
// what stops a write anyway; so the daemon examines its journal as a
// payment would meet it and publishes what it found in a status file
// readable by everyone (service/journal_watch.h). The check's Connect asks
// the daemon for a new examination; the check then waits, within its time
// limit, for a status whose examination began after the check did, and
// judges it:
//
//   CRITICAL  the journal would refuse a payment ("-4"): locked by another
//             program past the 5 s a payment waits, a directory that takes
//             no new file, a full file system, a journal that does not open;
//             or no new status came within the time limit
//   WARNING   less than kMinFreeShare of the journal's file system is free,
//             or rows hold a request without a reply that nothing settled
//             (the daemon's "Операций в журнале без ответа" count)
//   UNKNOWN   the status file is missing or cannot be read
#ifndef NORVALEN_POS_JOURNAL_VERDICT_H_
#define NORVALEN_POS_JOURNAL_VERDICT_H_

#include <chrono>
#include <string>

#include "check_verdict.h"

// Below this share of its file system free, the journal's state is WARNING.
constexpr int kMinFreePercent = 10;

// The status file where the packaged daemon publishes it: its RunPath
// directory, /var/opt/norvalen/run.
std::string DefaultHealthFile();

// `connect`, the verdict on the daemon's reply to the check's Connect, with
// the journal's verdict joined to it: the graver state, the texts of both
// (the journal's first when it is the graver), and the journal's figures as
// performance data. Reads `healthFile` until it holds an examination that
// began at or after `startedMs` (wall-clock milliseconds since 1970), or
// until `deadline`.
CheckVerdict JoinJournalVerdict(CheckVerdict connect, const std::string& healthFile,
                                long long startedMs, std::chrono::steady_clock::time_point deadline);

#endif  // NORVALEN_POS_JOURNAL_VERDICT_H_
