// The centre at a distance (norvalen-bench --rtt MS): what a POS waits for
// when the centre is a wide-area round trip away, with the daemon's kept
// connection and with a fresh one per call, against the least it could be.
//
// Over HTTP, then over HTTPS (tavrel-sim with a self-signed certificate
// that openssl makes for the run in a temporary directory), it puts
// norvalen-wan-relay in front of the simulator and starts four daemons:
// through the relay and on loopback, each with "KeepAlive" 1 and 0. Sample
// by sample, taking turns, each daemon does CardInfo and PayBonus followed
// by Commit; the POS round trips give the median and the 90th percentile.
//
// The limit of an operation is the centre calls it makes (counted at the
// simulator) times the round trip, plus the same operation's median on
// loopback (the lower of the medians with "KeepAlive" 1 and 0): on a
// connection that is open already, a call cannot take less than one round
// trip. The goal: with the
// kept connection, the median within `goal` times the limit, over HTTP and
// HTTPS, at a round trip of 50 ms. A fresh connection per call pays the TCP
// handshake (and for HTTPS the TLS one) on top, which its ratio shows.
//
// Then the first call of a cheque after an idle gap, as in a shop: for each
// scheme and each of two centres, one that closes idle connections after
// 5 s (a common server default) and one after 75 s (a load balancer's), a
// daemon with the kept connection and its warm-ups (the defaults) does one
// CardInfo after each gap (10 s and 60 s unless --idle-gaps says other, a
// few samples each: --idle-samples, 5 by default). The four daemons wait
// side by side, so the idle rows take samples x the sum of the gaps (under
// six minutes by default). The same goal holds for their medians.
#ifndef NORVALEN_BENCH_WAN_H_
#define NORVALEN_BENCH_WAN_H_

#include <vector>

namespace bench {

struct WanOptions {
  int rttMs = 50;
  int samples = 30;
  int warmup = 3;
  std::vector<int> lines = {1};
  double goal = 1.10;
  bool check = false;  // exit status 1 when a kept median is over the goal
  std::vector<int> idleGaps = {10, 60};  // seconds before each timed call; empty: no idle rows
  int idleSamples = 5;
};

// Runs the comparison and prints it; the process exit status: 0, or 1 when
// a run failed (or, with `check`, the goal was not met).
int RunWan(const WanOptions& opt);

}  // namespace bench

#endif  // NORVALEN_BENCH_WAN_H_
