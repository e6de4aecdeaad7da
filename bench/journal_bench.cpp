/*
 * Runs the journal-size comparison between a full journal and an empty one. A first daemon answers
 * one undated PayBonus, and its row becomes the pattern that FillJournal copies into rows + 1
 * keyed rows. CreateJournal with 0 rows makes the empty journal, each in its own Side directory.
 * MeasureStarts times warm and cold start-ups on both sides. MeasurePayments then keeps one daemon
 * per journal running and times undated payments. The sides take turns, swapping order every
 * round, and warm-up rounds are discarded before RunJournal prints the percentiles and checks the
 * goals.
 */
#include "journal_bench.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "floor.h"
#include "harness.h"
#include "support/daemon_process.h"
#include "support/sim_process.h"
#include "support/tempdir.h"

namespace bench {

namespace {

// The start goal is checked with < and the payment goal with <=, so a slowest start of exactly
// 2000 ms misses while a ratio of exactly 1.2 meets.
constexpr double kStartGoalMs = 2000;
constexpr double kPaymentGoal = 1.2;

// The cheque number of the pattern payment, replaced in every row.
const char kPatternCheque[] = "918273645";

// A start-up of a daemon on a large cold journal waits for the disk.
constexpr std::chrono::seconds kReadyWait(120);

// The search resumes after the inserted text, so replacement text that contains from is never
// replaced again. Replacing "918273645" with "7" in "#918273645#" gives "#7#".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The key of the n-th PayBonus without "DateTime" (from 1).
std::string UndatedKey(long long n) { return n <= 1 ? "#3" : "#3#" + std::to_string(n); }

// The row a daemon writes for a PayBonus without "DateTime", answered.
bool PatternRow(const std::string& url, const Requests& requests, FloorRow* row,
                std::string* why) {
  // A daemon on an empty journal with default settings, so the pattern row is the only row of its
  // kind.
  DaemonSide daemon;
  if (!daemon.start(url, 0, Json::Value(), why) ||
      !daemon.ask(requests.payBonus(std::stoll(kPatternCheque), false), "PayBonus", why) ||
      !daemon.ask(kCommit, "Commit", why)) {
    return false;
  }
  // Reads back the latest answered row of type 3 from that daemon's journal.
  if (!ReadLastRow(daemon.journalPath(), 3, row)) {
    *why = "the pattern payment's row cannot be read back";
    return false;
  }
  return daemon.stop(why);
}

// The full journal: rows after the pattern, keys of a POS without dates.
int FillJournal(const std::string& path, int rows, const FloorRow& pattern) {
  // Each cheque is an order of its own, as its transaction id makes it.
  std::mt19937_64 uuidBits(20261213);
  // Writes rows + 1 rows so that the keys run from "#3" to "#3#<rows + 1>", of which rows are
  // widened.
  return CreateJournal(path, rows + 1, [&pattern, &uuidBits](int index, FillerRow* out) {
    // Index 0 gets cheque "1" and key "#3", and index 1 gets cheque "2" and key "#3#2".
    const std::string cheque = std::to_string(index + 1);
    out->key = UndatedKey(index + 1);
    out->row = pattern;
    out->row.orderUuid = RandomUuid(uuidBits);
    // The pattern cheque is swapped in the id, the request and the reply alike, so each row reads
    // as a payment of its own cheque.
    out->row.chequeId = Replaced(pattern.chequeId, kPatternCheque, cheque);
    out->row.request = Replaced(pattern.request, kPatternCheque, cheque);
    out->row.response = Replaced(pattern.response, kPatternCheque, cheque);
    // Indexes 999, 1999, ... stay unanswered, one row in every 1000.
    out->answered = index % 1000 != 999;
  });
}

long long FileSize(const std::string& path) {
  struct stat info;
  // -1 when the file cannot be stat'ed; the caller prints it as is.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Writes the file's pages out and drops them from the page cache, so that
// the next reader waits for the disk; the rest of the cache stays.
bool DropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // fsync comes first because dirty pages cannot be dropped. Offset 0 with length 0 covers the
  // file up to its end.
  const bool dropped = ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return dropped;
}

Json::Value InDirectory(const std::string& dir) {
  Json::Value extra(Json::objectValue);
  extra["DbPath"] = dir;
  return extra;
}

// One journal of the comparison: its directory and the figures taken on it.
struct Side {
  // name is stored as a pointer, not copied, so it must outlive the Side; callers pass string
  // literals.
  explicit Side(const char* sideName) : name(sideName) {}
  const char* name;
  TempDir dir;
  std::vector<double> warmStart, coldStart, payment;
  // The file that CreateJournal and FillJournal write and that DropFromCache drops, inside the
  // directory given to the daemon as "DbPath".
  std::string journal() const { return dir.file("tavrel.db3"); }
};

// From the launch to the ready line; the daemon is stopped again.
bool TimeStart(const std::string& url, Side* side, bool cold, std::string* why) {
  if (cold && !DropFromCache(side->journal())) {
    *why = "cannot drop " + side->journal() + " from the page cache";
    return false;
  }
  NorvalenDaemon daemon;
  daemon.runUnder({}, kReadyWait);
  // The clock starts after the cache drop, so only the daemon's launch up to its ready line is
  // timed.
  const Clock::time_point start = Clock::now();
  if (!daemon.start(url, InDirectory(side->dir.path()))) {
    *why = std::string("the daemon did not start on the ") + side->name + " journal:\n" +
           daemon.error();
    return false;
  }
  (cold ? side->coldStart : side->warmStart).push_back(MsSince(start));
  if (daemon.stop()) return true;
  *why = "the daemon did not stop cleanly:\n" + daemon.error();
  return false;
}

bool MeasureStarts(const JournalOptions& opt, const std::string& url, Side* sides[2],
                   std::string* why) {
  // Each round times both sides, and (turn + i) % 2 swaps which goes first: round 0 runs empty
  // then full, round 1 full then empty.
  for (int i = 0; i < opt.warmup + opt.samples; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      Side* side = sides[(turn + i) % 2];
      // The warm start comes first, while earlier runs' pages are still cached; the cold start
      // then drops them.
      for (bool cold : {false, true}) {
        if (!TimeStart(url, side, cold, why)) return false;
      }
      // Warm-up rounds clear what they recorded, so only the last opt.samples rounds remain.
      if (i < opt.warmup) {
        side->warmStart.clear();
        side->coldStart.clear();
      }
    }
  }
  return true;
}

bool MeasurePayments(const JournalOptions& opt, const std::string& url, const Requests& requests,
                     Side* sides[2], std::string* why) {
  // launch rather than start, so the prepared journals are used as they are and not recreated.
  DaemonSide daemons[2];
  for (int s = 0; s < 2; ++s) {
    if (!daemons[s].launch(url, InDirectory(sides[s]->dir.path()), why)) return false;
  }
  // Cheque numbers that no row of the full journal has.
  long long cheque = 2000000000;
  for (int i = 0; i < opt.warmup + opt.samples; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      const int s = (turn + i) % 2;
      std::vector<double> ignored;
      // One counter serves both sides, so every payment on either journal has a cheque number of
      // its own.
      auto pay = [&] { return daemons[s].ask(requests.payBonus(++cheque, false), "PayBonus", why); };
      // Warm-up payments are timed into a throwaway vector; the Commit after each payment is never
      // timed.
      if (!Timed(pay, i < opt.warmup ? &ignored : &sides[s]->payment) ||
          !daemons[s].ask(kCommit, "Commit", why)) {
        return false;
      }
    }
  }
  // The second daemon is stopped only when the first stopped cleanly.
  return daemons[0].stop(why) && daemons[1].stop(why);
}

void PrintRow(const char* what, const char* journal, const std::vector<double>& ms) {
  // The columns are the median, the 90th percentile and the maximum.
  std::printf("%-28s %-8s %8.1f %8.1f %8.1f\n", what, journal, Percentile(ms, 50),
              Percentile(ms, 90), Percentile(ms, 100));
}

}  // namespace

int RunJournal(const JournalOptions& opt) {
  TavrelSim sim;
  if (!sim.start()) {
    std::fprintf(stderr, "norvalen-bench: cannot start tavrel-sim: %s\n", sim.error().c_str());
    return 1;
  }
  Side empty("empty"), full("full");
  Side* sides[2] = {&empty, &full};
  // The full side's directory is printed, since the journals' file system is what the start-up
  // figures depend on.
  bench::PrintMachine(full.dir.path());

  const Requests requests(opt.lines);
  std::string why;
  FloorRow pattern;
  // The fill time printed later includes the pattern daemon's run as well as both journals.
  const Clock::time_point fillStart = Clock::now();
  int rc = 0;
  if (!PatternRow(sim.url(), requests, &pattern, &why)) {
    std::fprintf(stderr, "norvalen-bench: %s\n", why.c_str());
    return 1;
  }
  if ((rc = CreateJournal(empty.journal(), 0)) != 0 ||
      (rc = FillJournal(full.journal(), opt.rows, pattern)) != 0) {
    std::fprintf(stderr, "norvalen-bench: cannot make the journals: SQLite %d\n", rc);
    return 1;
  }
  std::printf("full journal: %d PayBonus rows without \"DateTime\" (keys \"#3\", \"#3#2\" ... "
              "\"#3#%d\"), %d-line cheques, %zu-byte requests, %zu-byte replies, 1 in 1000 "
              "unanswered; %.0f MB, made in %.0f s\n",
              opt.rows + 1, opt.rows + 1, opt.lines, pattern.request.size(),
              pattern.response.size(), FileSize(full.journal()) / 1048576.0,
              MsSince(fillStart) / 1000);
  std::printf("%d samples per figure after %d warm-up rounds; times in ms\n\n", opt.samples,
              opt.warmup);
  // Flushes the header before the long measurements so that it shows even if a later step fails.
  std::fflush(stdout);

  if (!MeasureStarts(opt, sim.url(), sides, &why) ||
      !MeasurePayments(opt, sim.url(), requests, sides, &why)) {
    std::fprintf(stderr, "norvalen-bench: %s\n", why.c_str());
    return 1;
  }
  std::printf("%-28s %-8s %8s %8s %8s\n", "measurement", "journal", "median", "p90", "max");
  for (const Side* side : sides) {
    PrintRow("start-up, warm", side->name, side->warmStart);
    PrintRow("start-up, cold", side->name, side->coldStart);
  }
  for (const Side* side : sides) PrintRow("PayBonus without DateTime", side->name, side->payment);

  // The slowest of the warm and cold start-ups on the full journal is the one held to the start
  // goal.
  const double slowestStart =
      std::max(Percentile(full.warmStart, 100), Percentile(full.coldStart, 100));
  // Ratio of the medians: a full median of 6.0 ms against an empty one of 5.0 ms gives 1.2, which
  // still meets the goal.
  const double ratio = Percentile(full.payment, 50) / Percentile(empty.payment, 50);
  const bool startMet = slowestStart < kStartGoalMs;
  const bool paymentMet = ratio <= kPaymentGoal;
  std::printf("\nstart-up on the full journal: slowest %.1f ms, goal under %.0f ms: %s\n",
              slowestStart, kStartGoalMs, startMet ? "ok" : "OVER");
  std::printf("PayBonus without DateTime, full / empty at the median: %.3f, goal %.2f: %s\n",
              ratio, kPaymentGoal, paymentMet ? "ok" : "OVER");
  // Without check a complete run always exits 0, whatever the goals showed.
  return opt.check && !(startMet && paymentMet) ? 1 : 0;
}

}  // namespace bench
