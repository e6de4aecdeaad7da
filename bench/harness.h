// What both runs of the benchmark share: the POS requests it sends, the
// real daemon driven as a POS drives it, and the arithmetic of its figures.
//
//   DaemonSide daemon;
//   if (!daemon.start(sim.url(), 0, KeepAliveConfig(true), &why)) ...
//   Requests requests(1);
//   daemon.ask(requests.cardInfo, "CardInfo", &why);
#ifndef NORVALEN_BENCH_HARNESS_H_
#define NORVALEN_BENCH_HARNESS_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/daemon_process.h"
#include "support/tcp_client.h"

namespace bench {

using Clock = std::chrono::steady_clock;

extern const char kCommit[];
extern const char kConnect[];

// The POS requests of one cheque size: CardInfo and PayBonus over a cheque
// of `lines` purchase lines, card 7001.
struct Requests {
  explicit Requests(int lines);
  std::string cardInfo;
  std::string cheque;
  // Without `dated` the transaction has no "DateTime": the journal keys the
  // row "#3", widened to "#3#2", "#3#3", ... by the payments after it.
  std::string payBonus(long long checkNum, bool dated = true) const;
};

// The daemon configuration members that select its connection policy:
// "KeepAlive" 1 (one connection kept across centre calls) or 0 (a fresh
// one per call).
Json::Value KeepAliveConfig(bool keepAlive);

// One daemon, its POS connection and its journal.
class DaemonSide {
 public:
  // Creates the journal with `rows` finished operations, then launches.
  // False with the reason in *why.
  bool start(const std::string& url, int rows, const Json::Value& extra, std::string* why);
  // Starts the daemon with "ConnectionString" `url` and the members of
  // `extra` (a "DbPath" there names the journal's directory), connects as
  // the POS and sends Connect. False with the reason in *why.
  bool launch(const std::string& url, const Json::Value& extra, std::string* why);

  // Sends `request` and waits for its reply, which must be a success.
  bool ask(const std::string& request, const char* command, std::string* why);

  // CardInfo; PayBonus of cheque `checkNum` followed by Commit.
  bool cardInfo(const Requests& requests, std::string* why);
  bool payAndCommit(const Requests& requests, long long checkNum, std::string* why);

  // SIGTERM; false with the daemon's output in *why when it did not end
  // cleanly.
  bool stop(std::string* why);

  std::string journalDir() { return daemon_.dir().path(); }
  std::string journalPath() const { return daemon_.journalPath(); }

 private:
  NorvalenDaemon daemon_;
  TcpClient pos_;
};

// Nearest-rank percentile `percent` (1-100) of `ms`: the smallest value
// that at least that share of the samples do not exceed.
double Percentile(std::vector<double> ms, int percent);

double MsSince(Clock::time_point start);

// Times `step` once into *into; false when the step failed.
bool Timed(const std::function<bool()>& step, std::vector<double>* into);

// The machine, the directory of the journals with its file system, and the
// libcurl and SQLite versions, two lines on standard output.
void PrintMachine(const std::string& journalDir);

}  // namespace bench

#endif  // NORVALEN_BENCH_HARNESS_H_
