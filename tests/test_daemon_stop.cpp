// The orderly stop: SIGTERM or SIGINT while POS sessions run money
// operations against the real simulator. No new operation starts once the
// stop has begun, the one that runs finishes and has its reply in the
// journal, and the process ends with status 0; a request sent during the
// stop is not run and its connection is closed unanswered. Only a fault
// beyond every time limit of the configuration (a journal on a frozen file
// system) makes the stop give up waiting, at its bound, and say so.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"
#include "support/proc.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "support/wait_until.h"
#include "support/tempdir.h"
#include "util/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char kPayDate[] = "20261211100000";
const char kCommit[] = R"({"TVL":{"Commit":{}}})";

std::string PayBonus(const std::string& cheque) {
  return R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":")" + cheque +
         R"(","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
         R"("Transact":{"DateTime":")" + std::string(kPayDate) + R"(","Location":"12"}}}})";
}

// The journal key of the payment of cheque `cheque`.
std::string PaymentKey(const std::string& cheque) {
  return std::string(kPayDate) + "#" + cheque + "#3";
}

std::string StopLine(int signal) {
  return "Остановка сервера по сигналу : " + std::to_string(signal);
}

// A reply one POS received: its command, the cheque it paid (PayBonus) and
// the command's slot.
struct Received {
  std::string command;
  std::string cheque;
  Json::Value slot;
};

struct SessionLog {
  std::vector<Received> replies;
  std::vector<std::string> errors;
};

// One POS streaming PayBonus and Commit on one connection until the
// connection ends: the stop closes it, or the process ends. Counts itself in
// `connected` once it is connected.
void Stream(int port, const std::string& chequePrefix, std::atomic<int>* connected,
            SessionLog* out) {
  TcpClient pos;
  if (!pos.connect(port, seconds(10))) {
    out->errors.push_back("no connection");
    return;
  }
  ++*connected;
  for (int n = 0;; ++n) {
    const std::string cheque = chequePrefix + std::to_string(n);
    for (const auto& [command, request] :
         {std::pair<std::string, std::string>{"PayBonus", PayBonus(cheque)}, {"Commit", kCommit}}) {
      if (!pos.sendRaw(request)) return;
      const std::optional<std::string> line = pos.readLine(seconds(60));
      if (!line) return;
      Json::Value reply;
      if (!JsonParse(*line, reply) || !reply["TVL"].isObject() || reply["TVL"].size() != 1 ||
          !reply["TVL"].isMember(command)) {
        out->errors.push_back(command + " " + cheque + ": reply for something else: " + *line);
        return;
      }
      out->replies.push_back({command, cheque, reply["TVL"][command]});
    }
  }
}

// Four registers' worth of sessions streaming money operations, ten stops
// on one journal, each at a moment of its own: every operation that began
// has its reply in its row, every reply a POS received is the one in the
// journal and the other way round, and every stop ends with status 0 and its
// line in the log.
TEST(Stop, UnderLoadEveryJournalledOperationKeepsItsReply) {
  constexpr int kSessions = 4;
  constexpr int kRounds = 10;
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  TempDir journalDir;
  const std::string journal = journalDir.file("tavrel.db3");
  const unsigned seed = std::random_device{}();
  std::printf("[ stop     ] seed %u\n", seed);
  std::mt19937 random(seed);

  std::size_t payments = 0, commits = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    // The centre answers each call after up to 0.2 s, so that a stop
    // finds an operation at any step: before the call, at the centre, at
    // its journal writes.
    const int delayMs = std::uniform_int_distribution<int>(0, 200)(random);
    ASSERT_TRUE(sim.setAnswer("{\"delay_ms\": " + std::to_string(delayMs) + "}"));
    Json::Value extra(Json::objectValue);
    extra["DbPath"] = journalDir.path();
    NorvalenDaemon daemon;
    ASSERT_TRUE(daemon.start(sim.url(), extra)) << daemon.error();

    std::vector<SessionLog> logs(kSessions);
    std::vector<std::thread> sessions;
    std::atomic<int> connected{0};
    for (int s = 0; s < kSessions; ++s) {
      const std::string prefix = std::to_string(round) + std::to_string(s) + "0";
      sessions.emplace_back(Stream, daemon.port(), prefix, &connected, &logs[s]);
    }
    EXPECT_TRUE(WaitUntil([&] { return connected == kSessions; }, seconds(20)));
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 800)(random)));
    const int signal = round % 2 == 0 ? SIGTERM : SIGINT;
    ASSERT_TRUE(daemon.process().kill(signal));
    const std::optional<ExitStatus> status = daemon.process().wait(seconds(60));
    for (std::thread& t : sessions) t.join();
    EXPECT_EQ(status, ExitStatus::Exited(0)) << daemon.error();
    EXPECT_TRUE(Contains(daemon.process().stdoutText(), StopLine(signal))) << daemon.error();

    std::map<std::string, Row> byId;
    for (const Row& row : Query(journal, "select ID, OperType, Response from ALL_OPERATIONS")) {
      byId[row[0]] = row;
      EXPECT_NE(row[2], kNull) << row[0] << ": a row without its reply";
    }
    // Commits carry nothing of their own to find them by: each accepted one
    // must be the reply of a commit row that no other reply has matched.
    std::multiset<std::string> commitReplies;
    for (const auto& entry : byId) {
      if (entry.second[1] == "7") commitReplies.insert(entry.second[2]);
    }
    for (const SessionLog& log : logs) {
      for (const std::string& e : log.errors) ADD_FAILURE() << e;
      for (const Received& r : log.replies) {
        if (r.command == "PayBonus") {
          ++payments;
          auto row = byId.find(PaymentKey(r.cheque));
          ASSERT_NE(row, byId.end()) << "PayBonus " << r.cheque << " has no row";
          Json::Value stored;
          EXPECT_TRUE(JsonParse(row->second[2], stored) && stored == r.slot)
              << "PayBonus " << r.cheque << ": the journal holds " << row->second[2]
              << ", the POS got " << JsonOut(r.slot, false);
        } else if (r.slot["err"] == "0") {
          ++commits;
          auto match = std::find_if(commitReplies.begin(), commitReplies.end(),
                                    [&](const std::string& text) {
                                      Json::Value stored;
                                      return JsonParse(text, stored) && stored == r.slot;
                                    });
          ASSERT_NE(match, commitReplies.end())
              << "a Commit answered " << JsonOut(r.slot, false) << " has no row with that reply";
          commitReplies.erase(match);
        }
      }
    }
    // And the other way round: every operation the journal holds was
    // answered to its POS, the one the stop waited for too.
    std::size_t paymentRows = 0, commitRows = 0;
    for (const auto& entry : byId) {
      paymentRows += entry.second[1] == "3";
      commitRows += entry.second[1] == "7";
    }
    EXPECT_EQ(paymentRows, payments) << "payments journalled but not answered";
    EXPECT_EQ(commitRows, commits) << "commits journalled but not answered";
  }
  std::printf("[ stop     ] %zu payments and %zu commits answered in %d rounds\n", payments,
              commits, kRounds);
  EXPECT_GT(payments, static_cast<std::size_t>(kRounds)) << "the sessions hardly ran";
}

// A request that comes once the stop has begun starts nothing: neither the
// one of a session that was already waiting for the lock, nor one sent
// after the stop line. Their connections are closed unanswered while the
// operation held at the centre goes on; it then ends, its POS gets its
// reply, its row holds it, and the process ends with status 0.
TEST(Stop, RequestsDuringTheStopRunNothingAndAreClosedUnanswered) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start(R"({"root": "PayBonus", "delay_ms": 3000})")) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  TcpClient held, waiting, late;
  for (TcpClient* pos : {&held, &waiting, &late}) ASSERT_TRUE(pos->connect(daemon.port()));

  ASSERT_TRUE(held.sendRaw(PayBonus("101")));
  ASSERT_TRUE(WaitUntil([&] { return sim.stats()["in_flight"].asInt() == 1; }, seconds(10)))
      << "the payment did not reach the centre";
  ASSERT_TRUE(waiting.sendRaw(PayBonus("102")));
  ASSERT_TRUE(daemon.process().waitForStdout(R"("CheckNum":"102")", seconds(5)));
  std::this_thread::sleep_for(milliseconds(100));  // on to the lock, which the payment holds
  ASSERT_TRUE(daemon.process().kill(SIGTERM));
  ASSERT_TRUE(daemon.process().waitForStdout(StopLine(SIGTERM), seconds(5)));

  ASSERT_TRUE(late.sendRaw(PayBonus("103")));
  EXPECT_TRUE(late.isClosedByPeer(seconds(2))) << "the connection stayed open";
  EXPECT_EQ(late.buffered(), "") << "a request during the stop was answered";
  EXPECT_TRUE(daemon.process().running()) << "the stop did not wait for the payment at the centre";

  const std::optional<std::string> line = held.readLine(seconds(10));
  ASSERT_TRUE(line) << "the payment the stop waited for was not answered\n" << daemon.error();
  Json::Value reply;
  ASSERT_TRUE(JsonParse(*line, reply)) << *line;
  const Json::Value& slot = reply["TVL"]["PayBonus"];
  EXPECT_EQ(slot["err"], "0") << *line;
  EXPECT_EQ(daemon.process().wait(seconds(10)), ExitStatus::Exited(0)) << daemon.error();
  EXPECT_TRUE(waiting.isClosedByPeer(seconds(2)));
  EXPECT_EQ(waiting.buffered(), "") << "the session waiting for the lock was answered";
  // The late request's refusal is logged (the waiting one's too when it
  // got the lock before the stop did).
  EXPECT_TRUE(Contains(daemon.process().stdoutText(), "(сервер останавливается"))
      << daemon.error();

  const std::vector<Json::Value> bodies = sim.bodiesOf("PayBonus");
  ASSERT_EQ(bodies.size(), 1u) << "the centre got a payment started during the stop";
  EXPECT_EQ(bodies[0]["PayBonus"]["trnum"], "101") << JsonOut(bodies[0], false);
  const std::vector<Row> rows =
      Query(daemon.journalPath(), "select ID, Response from ALL_OPERATIONS");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], PaymentKey("101"));
  Json::Value stored;
  EXPECT_TRUE(JsonParse(rows[0][1], stored) && stored == slot)
      << "the journal holds " << rows[0][1] << ", the POS got " << *line;
}

// "" for a tool that ended with status 0, else what it said.
std::string ToolFailure(const ProcessResult& r) {
  if (r.status && r.status->exited && r.status->code == 0) return "";
  const std::string said = r.err.empty() ? r.out : r.err;
  return said.empty() ? "it failed without a word" : said;
}

// A small ext4 file system of the test's own on a loop device, mounted in a
// private mount namespace of the test process, so that nothing of it is seen
// outside this process and its children.
class LoopDisk {
 public:
  LoopDisk() {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error_ = std::string("a private mount namespace: ") + std::strerror(errno) +
               " (the test needs root)";
      return;
    }
    const std::string image = place_.file("disk.img");
    const ProcessResult made = RunProcess("/usr/bin/truncate", {"-s", "16M", image}, seconds(10));
    const ProcessResult formatted =
        RunProcess("/usr/sbin/mkfs.ext4", {"-q", "-F", image}, seconds(30));
    const std::string failure = ToolFailure(made) + ToolFailure(formatted);
    if (!failure.empty()) {
      error_ = "an ext4 image: " + failure;
      return;
    }
    const ProcessResult mounted =
        RunProcess("/usr/bin/mount", {"-o", "loop", image, mountPoint_.path()}, seconds(30));
    mounted_ = ToolFailure(mounted).empty();
    if (!mounted_) error_ = "mount -o loop (needs a loop device): " + ToolFailure(mounted);
  }
  ~LoopDisk() {
    if (mounted_) umount2(mountPoint_.path().c_str(), MNT_DETACH);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return mountPoint_.path(); }

 private:
  TempDir place_;
  TempDir mountPoint_;
  bool mounted_ = false;
  std::string error_;
};

// While it lives the file system of `dir` is frozen: every write to it
// waits, in the kernel and without any limit, until the thaw, as on a disk
// that has stopped answering.
class FrozenFileSystem {
 public:
  explicit FrozenFileSystem(const std::string& dir) : dir_(dir) {
    error_ = ToolFailure(RunProcess("/usr/sbin/fsfreeze", {"-f", dir_}, seconds(30)));
    frozen_ = error_.empty();
  }
  ~FrozenFileSystem() { thaw(); }
  FrozenFileSystem(const FrozenFileSystem&) = delete;
  FrozenFileSystem& operator=(const FrozenFileSystem&) = delete;

  bool ok() const { return frozen_; }
  const std::string& error() const { return error_; }
  void thaw() {
    if (frozen_) RunProcess("/usr/sbin/fsfreeze", {"-u", dir_}, seconds(30));
    frozen_ = false;
  }

 private:
  std::string dir_;
  bool frozen_ = false;
  std::string error_;
};

// The reply's journal write of a payment hangs on a frozen file system, past
// every limit the configuration sets. The stop waits its bound (computed
// from the configuration and announced at start-up), then ends the process
// with status 0 and one line in both logs.
TEST(Stop, AnOperationPastTheBoundIsLeftWithALineInBothLogs) {
  LoopDisk disk;
  ASSERT_TRUE(disk.ok()) << "a file system that can be frozen: " << disk.error();
  TavrelSim sim;
  ASSERT_TRUE(sim.start(R"({"root": "PayBonus", "delay_ms": 1500})")) << sim.error();
  // The bound: 1 x (2 + 1 + 6) + 2 + 2 + 5 = 18 s.
  Json::Value extra(Json::objectValue);
  extra["DbPath"] = disk.path();
  extra["RetryCount"] = 1;
  extra["SendRecvTimeout"] = 2;
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url(), extra)) << daemon.error();
  EXPECT_TRUE(Contains(daemon.process().stdoutText(),
                       "Остановка ждёт текущую операцию не дольше 18 с"))
      << daemon.error();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(PayBonus("301")));
  ASSERT_TRUE(WaitUntil([&] { return sim.stats()["in_flight"].asInt() == 1; }, seconds(10)))
      << "the payment did not reach the centre";
  FrozenFileSystem frozen(disk.path());
  ASSERT_TRUE(frozen.ok()) << "fsfreeze -f " << disk.path() << ": " << frozen.error();

  const auto stopped = Clock::now();
  ASSERT_TRUE(daemon.process().kill(SIGTERM));
  const char line[] = "Операция не завершилась за 18 с : остановка без ожидания её окончания";
  ASSERT_TRUE(daemon.process().waitForStderr(line, seconds(40))) << daemon.error();
  EXPECT_GE(Clock::now() - stopped, seconds(17)) << "the stop did not wait its bound";
  EXPECT_TRUE(daemon.process().waitForStdout(line, seconds(5))) << "not in the operation log";
  // The process ends once the hung write comes back from the kernel.
  frozen.thaw();
  EXPECT_EQ(daemon.process().wait(seconds(20)), ExitStatus::Exited(0)) << daemon.error();
}

}  // namespace
