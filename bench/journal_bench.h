// The journal at size (norvalen-bench --journal): what a journal of a
// million rows costs the daemon, against an empty one.
//
// The rows are shaped like the daemon's own: one PayBonus without
// "DateTime" goes through a daemon first, and the row it wrote (request and
// reply texts as the daemon stored them) is the pattern of every row, each
// with a cheque number of its own; one row in 1000 has no reply yet. Their
// keys are those a POS that sends no "DateTime" makes: "#3", then "#3#2"
// up to "#3#<rows + 1>", so that the journal holds `rows` widened keys.
//
// Two measurements, each on that journal and on an empty one, the samples
// taking turns:
//   - the start-up: from the daemon's launch to its ready line, with the
//     journal's pages in the page cache (warm) and dropped from it first
//     (cold, as after a reboot: only the journal's file is dropped);
//   - a PayBonus without "DateTime", whose key the journal chooses among the
//     widened ones, each followed by a Commit that is not timed.
// The goals: every start-up on the full journal under 2 s, and the PayBonus
// median on it within 1.2 x that on the empty journal.
#ifndef NORVALEN_BENCH_JOURNAL_BENCH_H_
#define NORVALEN_BENCH_JOURNAL_BENCH_H_

namespace bench {

struct JournalOptions {
  int rows = 1000000;
  int samples = 10;
  int warmup = 2;
  int lines = 5;        // purchase lines of every cheque
  bool check = false;   // exit status 1 when a goal is missed
};

// Makes the journals, runs both measurements and prints them; the process
// exit status: 0, or 1 when a run failed (or, with `check`, a goal was
// missed).
int RunJournal(const JournalOptions& opt);

}  // namespace bench

#endif  // NORVALEN_BENCH_JOURNAL_BENCH_H_
