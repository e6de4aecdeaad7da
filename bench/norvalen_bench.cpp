// norvalen-bench: how close the daemon comes to the cost floor of its work.
//
// For each cheque size and journal size it starts tavrel-sim and the real
// daemon on loopback and times, as a POS sees them, CardInfo and PayBonus
// followed by Commit. In the same run, interleaved sample by sample so that
// the machine's ups and downs fall on both alike, it times the floor: the
// same centre bodies POSTed directly with libcurl under the daemon's
// connection policy (one kept handle with "KeepAlive" 1, a fresh handle per
// call with 0) to the same simulator, plus the same journal writes on a
// journal file in the same directory. It prints the median and the 99th
// percentile of each and the ratio daemon / floor.
//
//   norvalen-bench [--samples N] [--warmup N] [--lines 1,100,1000]
//                  [--rows 0,100000] [--keep-alive 1|0] [--goal 1.10] [--check]
//   norvalen-bench --rtt MS [--samples N] [--warmup N] [--lines 1] [--goal 1.10]
//                  [--idle-gaps 10,60] [--idle-samples 5] [--check]
//   norvalen-bench --journal [--rows 1000000] [--samples N] [--warmup N]
//                  [--lines 5] [--check]
//
// --check makes the exit status 1 when a ratio is over the goal. --rtt
// measures the centre at a distance instead (see wan.h), --journal the
// start-up and the widened keys on a journal of a million rows (see
// journal_bench.h). Run it through scripts/bench, which builds what it
// needs first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "floor.h"
#include "harness.h"
#include "interface/ws_transport.h"
#include "journal_bench.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "wan.h"

namespace {

using bench::DaemonSide;
using bench::Percentile;
using bench::Requests;
using bench::Timed;

struct Options {
  int samples = 200;
  int warmup = 20;
  std::vector<int> lines = {1, 100, 1000};
  std::vector<int> rows = {0, 100000};
  bool keepAlive = true;
  double goal = 1.10;
  bool check = false;
  int rttMs = -1;  // none: everything on loopback
  std::vector<int> idleGaps = {10, 60};
  int idleSamples = 5;
  bool idleGiven = false;
  bool journal = false;
  bool samplesGiven = false;
  bool goalGiven = false;
  bool warmupGiven = false;
  bool linesGiven = false;
  bool rowsGiven = false;
  bool keepAliveGiven = false;
};

std::optional<std::vector<int>> ParseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < 0 || value > 10000000) return std::nullopt;
    values.push_back(static_cast<int>(value));
  }
  if (values.empty()) return std::nullopt;
  return values;
}

bool ParseOptions(int argc, char** argv, Options* opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::optional<std::vector<int>> list;
    if (arg == "--check") {
      opt->check = true;
    } else if (arg == "--journal") {
      opt->journal = true;
    } else if (arg == "--goal" && hasValue) {
      opt->goal = std::atof(argv[++i]);
      opt->goalGiven = true;
      if (opt->goal <= 1.0) return false;
    } else if (arg == "--idle-gaps" && hasValue && (list = ParseList(argv[++i]))) {
      // 0 alone: no idle rows.
      opt->idleGaps = list->size() == 1 && list->front() == 0 ? std::vector<int>() : *list;
      opt->idleGiven = true;
      for (int gap : opt->idleGaps) {
        if (gap < 1 || gap > 86400) return false;
      }
    } else if ((arg == "--samples" || arg == "--warmup" || arg == "--keep-alive" ||
                arg == "--rtt" || arg == "--idle-samples") &&
               hasValue && (list = ParseList(argv[++i])) && list->size() == 1) {
      const int value = list->front();
      if (arg == "--samples") {
        opt->samples = value;
        opt->samplesGiven = true;
        if (value < 1) return false;
      } else if (arg == "--warmup") {
        opt->warmup = value;
        opt->warmupGiven = true;
      } else if (arg == "--idle-samples") {
        if (value < 1) return false;
        opt->idleSamples = value;
        opt->idleGiven = true;
      } else if (arg == "--keep-alive") {
        if (value > 1) return false;
        opt->keepAlive = value == 1;
        opt->keepAliveGiven = true;
      } else {
        if (value < 1 || value > 10000) return false;
        opt->rttMs = value;
      }
    } else if ((arg == "--lines" || arg == "--rows") && hasValue &&
               (list = ParseList(argv[++i]))) {
      (arg == "--lines" ? opt->lines : opt->rows) = *list;
      (arg == "--lines" ? opt->linesGiven : opt->rowsGiven) = true;
    } else {
      return false;
    }
  }
  // At a distance each sample takes tenths of a second, and the journal's
  // size is the loopback run's question: fewer samples, one-line cheques
  // and an empty journal unless asked otherwise. Both connection policies
  // are measured there.
  if (opt->rttMs > 0) {
    if (!opt->samplesGiven) opt->samples = 30;
    if (!opt->warmupGiven) opt->warmup = 3;
    if (!opt->linesGiven) opt->lines = {1};
    if (opt->rowsGiven || opt->keepAliveGiven || opt->journal) return false;
  } else if (opt->idleGiven) {
    return false;  // the idle rows belong to the run at a distance
  }
  // The journal run has goals of its own, one journal size and one cheque
  // size; each start-up and each payment on the full journal is slow.
  if (opt->journal) {
    if (!opt->samplesGiven) opt->samples = 10;
    if (!opt->warmupGiven) opt->warmup = 2;
    if (!opt->linesGiven) opt->lines = {5};
    if (!opt->rowsGiven) opt->rows = {1000000};
    if (opt->goalGiven || opt->keepAliveGiven || opt->lines.size() != 1 ||
        opt->rows.size() != 1 || opt->rows.front() < 1) {
      return false;
    }
  }
  return true;
}

// What the daemon sent to the centre and wrote to the journal for one
// operation, replayed by the floor.
struct FloorWork {
  std::string url;
  std::string body;
  std::optional<bench::FloorRow> row;  // none for CardInfo
};

// The last recorded centre request with root `root`.
bool LastSent(const TavrelSim& sim, const std::string& root, FloorWork* work) {
  const Json::Value records = sim.requests();
  if (!records.isArray()) return false;
  for (Json::ArrayIndex i = records.size(); i-- > 0;) {
    if (records[i]["root"].asString() == root) {
      work->url = sim.url(records[i]["path"].asString());
      work->body = records[i]["body"].asString();
      return true;
    }
  }
  return false;
}

// The floor's side: the same calls and journal writes, done directly.
class FloorSide {
 public:
  explicit FloorSide(bool keepAlive) : centre_(keepAlive) {}

  bool start(const std::string& journal, int rows, std::string* why) {
    int rc = bench::CreateJournal(journal, rows);
    if (rc == 0) rc = journal_.open(journal);
    if (rc != 0) *why = "cannot prepare the floor's journal: SQLite " + std::to_string(rc);
    return rc == 0;
  }

  bool call(const FloorWork& work, std::string* why) {
    long status = 0;
    const int rc = centre_.call(work.url, work.body, &status, &answer_);
    if (rc != 0 || status != 200 || answer_.empty()) {
      *why = "floor call to " + work.url + " failed: curl " + std::to_string(rc) + ", HTTP " +
             std::to_string(status);
      return false;
    }
    return true;
  }

  // Row, call, reply: one journalled operation under a key of its own.
  bool operation(const FloorWork& work, const std::string& key, std::string* why) {
    int rc = journal_.insert(key, *work.row);
    if (rc == 0 && !call(work, why)) return false;
    if (rc == 0) rc = journal_.complete(key, *work.row);
    if (rc != 0) *why = "floor journal write failed: SQLite " + std::to_string(rc);
    return rc == 0;
  }

 private:
  bench::CentreLink centre_;
  bench::FloorJournal journal_;
  std::string answer_;
};

struct Figures {
  std::vector<double> daemon;
  std::vector<double> floor;
};

struct Result {
  std::string operation;
  int lines;
  int rows;
  double daemonMedian, daemonP99, floorMedian, floorP99;
  double ratioMedian() const { return daemonMedian / floorMedian; }
  double ratioP99() const { return daemonP99 / floorP99; }
};

Result Summarise(const std::string& operation, int lines, int rows, const Figures& f) {
  return {operation,           lines, rows, Percentile(f.daemon, 50), Percentile(f.daemon, 99),
          Percentile(f.floor, 50), Percentile(f.floor, 99)};
}

// One cheque size on one journal size: both operations, both sides.
bool RunCase(const Options& opt, TavrelSim* sim, int lines, int rows, std::vector<Result>* out,
             std::string* why) {
  if (!sim->reset()) {
    *why = "tavrel-sim did not reset";
    return false;
  }
  DaemonSide daemon;
  if (!daemon.start(sim->url(), rows, bench::KeepAliveConfig(opt.keepAlive), why)) return false;
  FloorSide floor(opt.keepAlive);
  if (!floor.start(daemon.journalDir() + "/floor.db3", rows, why)) return false;

  const Requests requests(lines);
  long long checkNum = 1;
  auto daemonCard = [&] { return daemon.cardInfo(requests, why); };
  auto daemonPay = [&] { return daemon.payAndCommit(requests, checkNum++, why); };
  for (int i = 0; i < std::max(opt.warmup, 1); ++i) {
    if (!daemonCard() || !daemonPay()) return false;
  }

  FloorWork card, pay, commit;
  pay.row.emplace();
  commit.row.emplace();
  if (!LastSent(*sim, "CardInfo", &card) || !LastSent(*sim, "PayBonus", &pay) ||
      !LastSent(*sim, "Commit", &commit) ||
      !bench::ReadLastRow(daemon.journalPath(), 3, &*pay.row) ||
      !bench::ReadLastRow(daemon.journalPath(), 7, &*commit.row)) {
    *why = "cannot read back what the daemon sent and journalled";
    return false;
  }
  long long floorNum = 5000000;
  std::mt19937_64 uuidBits(floorNum);
  auto floorCard = [&] { return floor.call(card, why); };
  auto floorPay = [&] {
    const std::string n = std::to_string(floorNum++);
    // Each payment has an order UUID of its own, as the daemon's rows do,
    // so that the floor's index writes land at random places too.
    if (!pay.row->orderUuid.empty()) {
      pay.row->orderUuid = bench::RandomUuid(uuidBits);
      commit.row->orderUuid = pay.row->orderUuid;
    }
    commit.row->parentId = pay.row->dateTime + "#" + n + "#3";
    return floor.operation(pay, commit.row->parentId, why) &&
           floor.operation(commit, commit.row->dateTime + "#" + n + "#7", why);
  };
  for (int i = 0; i < opt.warmup; ++i) {
    if (!floorCard() || !floorPay()) return false;
  }

  Figures cardFigures, payFigures;
  for (int i = 0; i < opt.samples; ++i) {
    // Alternate which side goes first, so that neither always follows the
    // other's disk writes.
    const bool daemonFirst = i % 2 == 0;
    bool ok = true;
    for (int turn = 0; turn < 2 && ok; ++turn) {
      if ((turn == 0) == daemonFirst) {
        ok = Timed(daemonCard, &cardFigures.daemon) && Timed(daemonPay, &payFigures.daemon);
      } else {
        ok = Timed(floorCard, &cardFigures.floor) && Timed(floorPay, &payFigures.floor);
      }
    }
    if (!ok) return false;
  }
  out->push_back(Summarise("CardInfo", lines, rows, cardFigures));
  out->push_back(Summarise("PayBonus+Commit", lines, rows, payFigures));
  return daemon.stop(why);
}

void PrintResult(const Result& r, double goal) {
  const bool met = r.ratioMedian() <= goal && r.ratioP99() <= goal;
  std::printf("%-16s %6d %7d  %8.3f %8.3f  %8.3f %8.3f  %6.3f %6.3f  %s\n", r.operation.c_str(),
              r.lines, r.rows, r.daemonMedian, r.daemonP99, r.floorMedian, r.floorP99,
              r.ratioMedian(), r.ratioP99(), met ? "ok" : "OVER");
}

// The loopback run: the daemon against its floor.
int RunLoopback(const Options& opt) {
  TavrelSim sim;
  if (!sim.start()) {
    std::fprintf(stderr, "norvalen-bench: cannot start tavrel-sim: %s\n", sim.error().c_str());
    return 1;
  }
  {
    NorvalenDaemon probe;  // only to show where the journals live
    bench::PrintMachine(probe.dir().path());
  }
  std::printf("%d samples per figure after %d warm-up rounds; times in ms; KeepAlive %d"
              " (daemon and floor); goal: daemon <= %.2f x floor\n\n",
              opt.samples, opt.warmup, opt.keepAlive ? 1 : 0, opt.goal);
  std::printf("%-16s %6s %7s  %8s %8s  %8s %8s  %6s %6s\n", "operation", "lines", "rows",
              "daemon", "p99", "floor", "p99", "ratio", "p99");
  bool allMet = true;
  for (int rows : opt.rows) {
    for (int lines : opt.lines) {
      std::vector<Result> results;
      std::string why;
      if (!RunCase(opt, &sim, lines, rows, &results, &why)) {
        std::fprintf(stderr, "norvalen-bench: %d lines, %d rows: %s\n", lines, rows, why.c_str());
        return 1;
      }
      for (const Result& r : results) {
        PrintResult(r, opt.goal);
        allMet = allMet && r.ratioMedian() <= opt.goal && r.ratioP99() <= opt.goal;
      }
      std::fflush(stdout);
    }
  }
  return opt.check && !allMet ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fputs(
        "usage: norvalen-bench [--samples N] [--warmup N] [--lines 1,100,1000]\n"
        "                      [--rows 0,100000] [--keep-alive 1|0] [--goal 1.10] [--check]\n"
        "       norvalen-bench --rtt MS [--samples N] [--warmup N] [--lines 1]\n"
        "                      [--goal 1.10] [--idle-gaps 10,60] [--idle-samples 5]\n"
        "                      [--check]\n"
        "       norvalen-bench --journal [--rows 1000000] [--samples N] [--warmup N]\n"
        "                      [--lines 5] [--check]\n",
        stderr);
    return 2;
  }
  const CurlGlobal curl;
  if (!curl.ok()) {
    std::fputs("norvalen-bench: libcurl did not start\n", stderr);
    return 1;
  }
  if (opt.rttMs > 0) {
    bench::WanOptions wan;
    wan.rttMs = opt.rttMs;
    wan.samples = opt.samples;
    wan.warmup = opt.warmup;
    wan.lines = opt.lines;
    wan.goal = opt.goal;
    wan.check = opt.check;
    wan.idleGaps = opt.idleGaps;
    wan.idleSamples = opt.idleSamples;
    return bench::RunWan(wan);
  }
  if (opt.journal) {
    bench::JournalOptions journal;
    journal.rows = opt.rows.front();
    journal.samples = opt.samples;
    journal.warmup = opt.warmup;
    journal.lines = opt.lines.front();
    journal.check = opt.check;
    return bench::RunJournal(journal);
  }
  return RunLoopback(opt);
}
