#include "wan.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/proc.h"
#include "support/sim_process.h"
#include "support/tempdir.h"

namespace bench {

namespace {

// The round trip the goal is set for.
const int kGoalRttMs = 50;

// `program` found on PATH, or "" when it is not there.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A self-signed certificate for 127.0.0.1 and its key, made by openssl in
// `dir` for this run only. False with openssl's words in *why.
bool MakeCertificate(const TempDir& dir, std::string* cert, std::string* key, std::string* why) {
  const std::string openssl = OnPath("openssl");
  if (openssl.empty()) {
    *why = "openssl is not on PATH (scripts/setup installs it)";
    return false;
  }
  *cert = dir.file("centre-cert.pem");
  *key = dir.file("centre-key.pem");
  const ProcessResult made =
      RunProcess(openssl,
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", *key,
                  "-out", *cert},
                 std::chrono::seconds(60));
  if (made.status != ExitStatus::Exited(0)) {
    *why = "openssl could not make a certificate: " + made.err;
    return false;
  }
  return true;
}

// norvalen-wan-relay in front of the simulator, for the life of the object.
class Relay {
 public:
  ~Relay() {
    if (process_.pid() > 0 && process_.running()) {
      process_.kill(SIGTERM);
      process_.wait(std::chrono::seconds(5));
    }
  }

  bool start(int rttMs, int upstreamPort, std::string* why) {
    if (!process_.start(NORVALEN_WAN_RELAY_BIN,
                        {"--rtt", std::to_string(rttMs), "--upstream",
                         "127.0.0.1:" + std::to_string(upstreamPort)}) ||
        !process_.waitForStdout("\n", std::chrono::seconds(10))) {
      *why = "norvalen-wan-relay did not start: " + process_.error() + process_.stderrText();
      return false;
    }
    const std::string out = process_.stdoutText();
    const std::size_t colon = out.rfind(':', out.find('\n'));
    port_ = colon == std::string::npos ? 0 : std::atoi(out.c_str() + colon + 1);
    if (port_ <= 0) *why = "norvalen-wan-relay said: " + out;
    return port_ > 0;
  }

  // True when the relay is still running; after a failed sample this tells
  // a relay that died from a daemon that failed.
  bool running() { return process_.running(); }
  int port() const { return port_; }

 private:
  Process process_;
  int port_ = 0;
};

// The ways a daemon reaches the centre in this run: through the relay at
// the round trip asked for, straight to the simulator, or through a second
// relay at no round trip at all. The first two give the figures; the rest
// the loopback term of the limit.
enum Path { kDistant, kStraight, kNear };
struct Way {
  Path path;
  bool keepAlive;
};
const Way kWays[] = {{kDistant, true},   {kDistant, false}, {kStraight, true},
                     {kStraight, false}, {kNear, true}};
const int kWayCount = sizeof kWays / sizeof kWays[0];

struct Samples {
  std::vector<double> card;
  std::vector<double> pay;
};

struct Result {
  std::string scheme;
  std::string operation;
  int lines = 0;
  bool keepAlive = true;
  int calls = 0;
  double median = 0, p90 = 0, loopback = 0;
  double limit(int rttMs) const { return calls * rttMs + loopback; }
};

// The centre calls the daemon makes for `step`, counted at the simulator.
bool CountCalls(const TavrelSim& sim, const std::function<bool()>& step, int* calls,
                std::string* why) {
  const int before = sim.stats()["requests"].asInt();
  if (!step()) return false;
  *calls = sim.stats()["requests"].asInt() - before;
  if (*calls < 1) {
    *why = "the simulator counted no centre call for an operation";
    return false;
  }
  return true;
}

// One scheme and one cheque size: a daemon for each way, both operations.
bool RunScheme(const WanOptions& opt, const std::string& scheme, TavrelSim* sim, int lines,
               std::vector<Result>* out, std::string* why) {
  if (!sim->reset()) {
    *why = "tavrel-sim did not reset";
    return false;
  }
  Relay distant, near;
  if (!distant.start(opt.rttMs, sim->port(), why) || !near.start(0, sim->port(), why)) {
    return false;
  }
  auto through = [&scheme](const Relay& relay) {
    return scheme + "://127.0.0.1:" + std::to_string(relay.port()) + "/";
  };
  const std::string urls[] = {through(distant), sim->url(), through(near)};

  const Requests requests(lines);
  std::unique_ptr<DaemonSide> daemons[kWayCount];
  long long checkNum[kWayCount];
  Samples samples[kWayCount];
  for (int w = 0; w < kWayCount; ++w) {
    daemons[w].reset(new DaemonSide);
    checkNum[w] = 1000000LL * (w + 1);
    const Json::Value config = KeepAliveConfig(kWays[w].keepAlive);
    if (!daemons[w]->start(urls[kWays[w].path], 0, config, why)) return false;
  }
  auto card = [&](int w) { return daemons[w]->cardInfo(requests, why); };
  auto pay = [&](int w) { return daemons[w]->payAndCommit(requests, checkNum[w]++, why); };

  int cardCalls = 0, payCalls = 0;
  const int counted = 2;  // kWays: straight, KeepAlive 1
  if (!CountCalls(*sim, [&] { return card(counted); }, &cardCalls, why) ||
      !CountCalls(*sim, [&] { return pay(counted); }, &payCalls, why)) {
    return false;
  }
  for (int i = 0; i < opt.warmup; ++i) {
    for (int w = 0; w < kWayCount; ++w) {
      if (!card(w) || !pay(w)) return false;
    }
  }
  for (int i = 0; i < opt.samples; ++i) {
    // Each daemon goes first in its turn, so that none always follows the
    // same one.
    for (int k = 0; k < kWayCount; ++k) {
      const int w = (i + k) % kWayCount;
      if (!Timed([&] { return card(w); }, &samples[w].card) ||
          !Timed([&] { return pay(w); }, &samples[w].pay)) {
        if (!distant.running() || !near.running()) *why += " (norvalen-wan-relay has ended)";
        return false;
      }
    }
  }
  for (int w = 0; w < kWayCount; ++w) {
    if (!daemons[w]->stop(why)) return false;
  }

  // The loopback term of the limit: the lowest loopback median, so that a
  // stall on loopback cannot widen the limit. tavrel-sim writes an answer's
  // header and body in two pieces under Nagle's rule, and on a connection
  // that has carried a few exchanges the daemon's kernel delays its
  // acknowledgement (up to 40 ms); the relay acknowledges at once, so the
  // near relay shows the operation without that stall.
  double cardLoopback = Percentile(samples[kWayCount - 1].card, 50);
  double payLoopback = Percentile(samples[kWayCount - 1].pay, 50);
  for (int w = 0; w < kWayCount; ++w) {
    if (kWays[w].path == kDistant) continue;
    cardLoopback = std::min(cardLoopback, Percentile(samples[w].card, 50));
    payLoopback = std::min(payLoopback, Percentile(samples[w].pay, 50));
  }
  for (int w = 0; w < 2; ++w) {  // kWays: distant with KeepAlive 1, then 0
    out->push_back({scheme, "CardInfo", lines, kWays[w].keepAlive, cardCalls,
                    Percentile(samples[w].card, 50), Percentile(samples[w].card, 90),
                    cardLoopback});
    out->push_back({scheme, "PayBonus+Commit", lines, kWays[w].keepAlive, payCalls,
                    Percentile(samples[w].pay, 50), Percentile(samples[w].pay, 90),
                    payLoopback});
  }
  return true;
}

// The centres of the idle rows: idle connections closed after 5 s (many
// servers' default) and after 75 s (a load balancer's).
const int kCentreIdleSeconds[] = {5, 75};

// One daemon's first calls after idle gaps.
struct IdleRow {
  std::string scheme;
  int centreIdle = 0;
  int gap = 0;
  std::vector<double> ms;
};

// A daemon with the default connection policy (the kept connection and its
// warm-ups) behind the relay, in front of a simulator that closes idle
// connections after `centreIdle` seconds: after its first call, `offsetMs`
// of wait (so that the daemons run side by side take their samples at
// different moments), then for each gap its samples, each one CardInfo
// after the gap.
bool IdleSamples(const WanOptions& opt, const std::string& scheme, int centreIdle,
                 const std::vector<std::string>& tls, int offsetMs, std::vector<IdleRow>* rows,
                 std::string* why) {
  TavrelSim sim;
  std::vector<std::string> args = tls;
  args.push_back("--keep-alive-timeout");
  args.push_back(std::to_string(centreIdle));
  if (!sim.start("", args)) {
    *why = "cannot start tavrel-sim: " + sim.error();
    return false;
  }
  Relay distant;
  if (!distant.start(opt.rttMs, sim.port(), why)) return false;
  DaemonSide daemon;
  const std::string url = scheme + "://127.0.0.1:" + std::to_string(distant.port()) + "/";
  if (!daemon.start(url, 0, KeepAliveConfig(true), why)) return false;
  const Requests requests(1);
  if (!daemon.cardInfo(requests, why)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
  for (int gap : opt.idleGaps) {
    IdleRow row{scheme, centreIdle, gap, {}};
    for (int i = 0; i < opt.idleSamples; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(gap));
      if (!Timed([&] { return daemon.cardInfo(requests, why); }, &row.ms)) return false;
    }
    rows->push_back(row);
  }
  return daemon.stop(why);
}

// The idle rows of both schemes, the four daemons side by side; prints
// them and says whether their medians met the goal. `cardLoopback` is the
// loopback term of CardInfo per scheme, `cardCalls` its centre calls.
bool RunIdle(const WanOptions& opt, const std::string& cert, const std::string& key,
             const std::map<std::string, double>& cardLoopback, int cardCalls, bool* allMet) {
  struct Run {
    std::string scheme;
    int centreIdle;
    std::vector<IdleRow> rows;
    std::string why;
    bool ok = false;
  };
  std::vector<Run> runs;
  for (const char* scheme : {"http", "https"}) {
    for (int centreIdle : kCentreIdleSeconds) runs.push_back({scheme, centreIdle, {}, "", false});
  }
  int gaps = 0;
  for (int gap : opt.idleGaps) gaps += gap;
  std::printf(
      "\nfirst call after an idle gap: one CardInfo after each gap, %d samples per figure;\n"
      "centres that close idle connections after %d s and %d s; the four daemons wait side"
      " by side\n(about %d s)\n\n",
      opt.idleSamples, kCentreIdleSeconds[0], kCentreIdleSeconds[1],
      opt.idleSamples * gaps + 10);
  std::printf("%-6s %-11s %5s %7s  %8s %8s  %8s %8s  %6s\n", "scheme", "centre idle", "gap",
              "samples", "median", "p90", "loopback", "limit", "ratio");
  std::fflush(stdout);
  std::vector<std::thread> threads;
  for (size_t r = 0; r < runs.size(); ++r) {
    threads.emplace_back([&opt, &cert, &key, &runs, r] {
      Run& run = runs[r];
      const std::vector<std::string> tls =
          run.scheme == "https" ? std::vector<std::string>{"--cert", cert, "--key", key}
                                : std::vector<std::string>();
      run.ok = IdleSamples(opt, run.scheme, run.centreIdle, tls, static_cast<int>(r) * 1500,
                           &run.rows, &run.why);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Run& run : runs) {
    if (!run.ok) {
      std::fprintf(stderr, "norvalen-bench: idle rows, %s, centre idle %d s: %s\n",
                   run.scheme.c_str(), run.centreIdle, run.why.c_str());
      return false;
    }
    for (const IdleRow& row : run.rows) {
      const double loopback = cardLoopback.at(row.scheme);
      const double limit = cardCalls * opt.rttMs + loopback;
      const double median = Percentile(row.ms, 50);
      const double ratio = median / limit;
      if (ratio > opt.goal) *allMet = false;
      std::printf("%-6s %9d s %3d s %7zu  %8.3f %8.3f  %8.3f %8.3f  %6.3f  %s\n",
                  row.scheme.c_str(), row.centreIdle, row.gap, row.ms.size(), median,
                  Percentile(row.ms, 90), loopback, limit, ratio,
                  ratio <= opt.goal ? "ok" : "OVER");
    }
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int RunWan(const WanOptions& opt) {
  {
    NorvalenDaemon probe;  // only to show where the journals live
    PrintMachine(probe.dir().path());
  }
  TempDir certDir;
  std::string cert, key, why;
  if (!MakeCertificate(certDir, &cert, &key, &why)) {
    std::fprintf(stderr, "norvalen-bench: %s\n", why.c_str());
    return 1;
  }
  std::printf(
      "centre behind norvalen-wan-relay: round trip %d ms, and one more before a new"
      " connection opens;\n%d samples per figure after %d warm-up rounds; times in ms\n"
      "limit = centre calls x round trip + loopback, the operation's lowest median on"
      " loopback\n(straight to tavrel-sim with KeepAlive 1 or 0, or through a relay at 0 ms)\n"
      "goal: KeepAlive 1 median <= %.2f x limit, over HTTP and HTTPS, at %d ms\n\n",
      opt.rttMs, opt.samples, opt.warmup, opt.goal, kGoalRttMs);
  std::printf("%-6s %-16s %5s %9s %5s  %8s %8s  %8s %8s  %6s\n", "scheme", "operation", "lines",
              "KeepAlive", "calls", "median", "p90", "loopback", "limit", "ratio");
  std::fflush(stdout);

  bool allMet = true;
  std::map<std::string, double> cardLoopback;
  int cardCalls = 1;
  for (const char* name : {"http", "https"}) {
    const std::string scheme = name;
    TavrelSim sim;
    const std::vector<std::string> tls = {"--cert", cert, "--key", key};
    if (!sim.start("", scheme == "https" ? tls : std::vector<std::string>())) {
      std::fprintf(stderr, "norvalen-bench: cannot start tavrel-sim (%s): %s\n", scheme.c_str(),
                   sim.error().c_str());
      return 1;
    }
    for (int lines : opt.lines) {
      std::vector<Result> rows;
      if (!RunScheme(opt, scheme, &sim, lines, &rows, &why)) {
        std::fprintf(stderr, "norvalen-bench: %s, %d lines: %s\n", scheme.c_str(), lines,
                     why.c_str());
        return 1;
      }
      for (const Result& r : rows) {
        if (r.operation == "CardInfo" && cardLoopback.count(r.scheme) == 0) {
          cardLoopback[r.scheme] = r.loopback;
          cardCalls = r.calls;
        }
        const double ratio = r.median / r.limit(opt.rttMs);
        const bool judged = r.keepAlive;
        if (judged && ratio > opt.goal) allMet = false;
        std::printf("%-6s %-16s %5d %9d %5d  %8.3f %8.3f  %8.3f %8.3f  %6.3f  %s\n",
                    r.scheme.c_str(), r.operation.c_str(), r.lines, r.keepAlive ? 1 : 0,
                    r.calls, r.median, r.p90, r.loopback, r.limit(opt.rttMs), ratio,
                    !judged ? "" : ratio <= opt.goal ? "ok" : "OVER");
      }
      std::fflush(stdout);
    }
  }
  if (!opt.idleGaps.empty() && !RunIdle(opt, cert, key, cardLoopback, cardCalls, &allMet)) {
    return 1;
  }
  std::printf("\ngoal %s\n", allMet ? "met" : "not met");
  return opt.check && !allMet ? 1 : 0;
}

}  // namespace bench
