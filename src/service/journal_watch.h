// The journal watch: a thread that examines the journal as a payment would
// meet it (storage/journal_health.h) and publishes what it found in the
// status file that the monitoring check reads (norvalen-pos --check, which
// runs as a user who may not read the journal).
//
// It examines once a minute, and at once when asked: every Connect asks,
// before it waits for the operation lock, so that the check, which sends
// one, then finds an examination that began after it did. One examination
// runs at a time; asks that come during one are served by the next. The
// counts of pending and unsettled rows read the whole journal: when that
// took more than 50 ms (a few hundred thousand rows), they are taken only
// every ten minutes, so that a POS that sends Connect before each cheque
// does not wait for them, and the examinations between publish the last
// ones.
// An examination runs under the operation lock (server.h), between two
// operations, as the next payment would meet the journal: it waits for the
// operation that runs, and holds the next back for a few milliseconds. It
// must: it opens and closes the journal file, and closing any descriptor
// of a file drops every lock the process holds on it, those of the
// runner's write included. It never waits for a lock that another program
// holds on the journal while it holds the operation lock: it gives up at
// once and tries again every 100 ms, the operation lock free in between,
// for as long as a payment would wait (5 s); only then is the journal
// reported held. So a CardInfo is never kept waiting by it.
//
// The status file (kJournalHealthName in the RunPath directory, beside the
// pid file: FilePaths::healthFile, paths.h) holds one JSON object (storage::JournalHealthToJson) and is
// readable by everyone: counts and sizes, no card and no cheque. It is
// replaced whole (storage/json_file.h). A file that cannot be written is
// said in both logs once, and again once it can be written.
#ifndef NORVALEN_SERVICE_JOURNAL_WATCH_H_
#define NORVALEN_SERVICE_JOURNAL_WATCH_H_

#include <string>

// Starts the watch for the journal `journalPath`, publishing to
// `statusPath`; its first examination begins at once. False when no thread
// could be started.
bool startJournalWatch(const std::string& journalPath, const std::string& statusPath);

// Asks for an examination now; returns at once. Nothing before the start.
void askJournalWatch();

#endif  // NORVALEN_SERVICE_JOURNAL_WATCH_H_
