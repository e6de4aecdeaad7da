// The daemon under load: many POS connections at once, each running the
// cash-register flow (CardInfo, PayBonus, Commit, PayReturn, Undo, Connect
// and a word it does not know) against the real simulator. Every reply must
// be the one for its own request, every answered money operation must be in
// the journal with that reply, the centre must never see two calls at once,
// and memory, threads and descriptors must come back once the POS is gone.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"
#include "support/proc_status.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "support/wait_until.h"
#include "util/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 50 sessions at once. The daemon takes one centre call at a time and each
// journals to disk, so a round of the seven commands costs the whole run
// about 0.1 s per session on two cores; three rounds keep the test near
// fifteen seconds. Under ThreadSanitizer every step is several times slower:
// one round there still runs all 50 sessions at once.
constexpr int kClients = 50;
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 1;
#else
constexpr int kRounds = 3;
#endif
constexpr int kIdleConnections = 100;

// Resident memory the daemon may gain after the run. AddressSanitizer keeps
// freed memory in quarantine (up to 256 MB) instead of reusing it, so under
// it the figure measures the sanitizer, not the daemon: the bound is wider.
// ThreadSanitizer keeps more than a megabyte of its own for every thread
// (about 11 kB without it), so there both bounds are wider too.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kIdleGrowthKb = 64 * 1024;
constexpr long kAfterRunGrowthKb = 320 * 1024;
#elif defined(__SANITIZE_THREAD__)
constexpr long kIdleGrowthKb = 192 * 1024;
constexpr long kAfterRunGrowthKb = 192 * 1024;
#else
constexpr long kIdleGrowthKb = 64 * 1024;
constexpr long kAfterRunGrowthKb = 96 * 1024;
#endif

const char* const kAdmitted = "Подключение клиента ";
const char* const kPayDate = "20261211100000";
const char* const kReturnDate = "20261211110000";

// Entries of /proc/<pid>/fd; -1 when it cannot be read.
long DescriptorCount(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The numbers that tie a request to its reply and its journal rows.
std::string CheckNum(int client, int round) { return std::to_string(100000 + client * 100 + round); }
std::string CardNum(int client, int round) { return "9" + std::to_string(700000 + client * 100 + round); }
std::string UnknownWord(int client, int round) {
  return "Zork" + std::to_string(client) + "x" + std::to_string(round);
}

// What one session saw of its money operations, by round.
struct MoneyReplies {
  Json::Value pay, commit, payReturn, undo;
};

struct ClientResult {
  std::vector<std::string> errors;
  std::vector<MoneyReplies> rounds;
};

// One POS: kRounds rounds of the seven commands on one connection; every
// reply is checked against its own request.
void RunClient(int port, int client, ClientResult* result) {
  TcpClient pos;
  if (!pos.connect(port, seconds(20))) {
    result->errors.push_back("no connection");
    return;
  }
  auto fail = [&](int round, const std::string& what) {
    result->errors.push_back("client " + std::to_string(client) + " round " + std::to_string(round) +
                             ": " + what);
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string check = CheckNum(client, round);
    const std::string card = CardNum(client, round);
    const std::string word = UnknownWord(client, round);
    const std::pair<std::string, std::string> steps[] = {
        {"CardInfo", R"({"TVL":{"CardInfo":{"CardNum":")" + card + R"("}}})"},
        {"PayBonus", R"({"TVL":{"PayBonus":{"CheckNum":")" + check +
                         R"(","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
                         R"("Transact":{"DateTime":")" + kPayDate + R"(","Location":"12"}}}})"},
        {"Commit", R"({"TVL":{"Commit":{}}})"},
        {"PayReturn", R"({"TVL":{"PayReturn":{"CardNum":")" + card + R"(","CheckNum":")" + check +
                          R"(","Transact":{"ID":")" + check + R"(","DateTime":")" + kReturnDate +
                          R"(","Location":"12"},"OrigTransact":{"ID":"77"}}}})"},
        {"Undo", R"({"TVL":{"Undo":{}}})"},
        {"Connect", R"({"TVL":{"Connect":{}}})"},
        {word, R"({"TVL":{")" + word + R"(":{}}})"},
    };
    MoneyReplies money;
    for (const auto& [command, request] : steps) {
      if (!pos.sendRaw(request)) {
        fail(round, command + ": send failed");
        return;
      }
      const std::optional<std::string> line = pos.readLine(seconds(60));
      if (!line) {
        fail(round, command + ": no reply");
        return;
      }
      Json::Value reply;
      if (!JsonParse(*line, reply) || !reply.isObject() || !reply["TVL"].isObject() ||
          reply["TVL"].size() != 1 || !reply["TVL"].isMember(command)) {
        fail(round, command + ": reply for something else: " + *line);
        return;
      }
      const Json::Value& slot = reply["TVL"][command];
      // One register has one pending payment or return: with many sessions
      // at once, another session's command may have settled it, or made it
      // no longer the last one, before this Commit or Undo; then the
      // documented refusal is the right answer.
      const std::string err = slot["err"].asString();
      const bool ok = command == word       ? err == "-2"
                      : command == "Commit" ? (err == "0" || err == "13")
                      : command == "Undo"   ? (err == "0" || err == "-1")
                                            : err == "0";
      if (!ok) fail(round, command + ": " + *line);
      if (command == "CardInfo" &&
          (slot["Cards"].size() != 1 || slot["Cards"][0]["CardNum"] != card)) {
        fail(round, "CardInfo for another card: " + *line);
      }
      if (command == "PayBonus") money.pay = slot;
      if (command == "Commit") money.commit = slot;
      if (command == "PayReturn") money.payReturn = slot;
      if (command == "Undo") money.undo = slot;
    }
    result->rounds.push_back(money);
  }
}

struct Figures {
  long rssKb = 0, threads = 0, fds = 0;
};

Figures Measure(pid_t pid) {
  return Figures{ResidentKb(pid).value_or(-1), ThreadCount(pid).value_or(-1), DescriptorCount(pid)};
}

void Print(const char* when, const Figures& f) {
  std::printf("[ load     ] %-28s VmRSS %6ld kB, %4ld threads, %4ld descriptors\n", when, f.rssKb,
              f.threads, f.fds);
}

// Waits until the daemon is back at `idle` threads and descriptors.
bool BackToIdle(pid_t pid, const Figures& idle) {
  return WaitUntil(
      [&] {
        const Figures now = Measure(pid);
        return now.threads <= idle.threads && now.fds <= idle.fds;
      },
      seconds(10));
}

TEST(DaemonLoad, ManySessionsAtOnceGetTheirOwnRepliesAndLeaveNothingBehind) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  const pid_t pid = daemon.process().pid();

  // One session served first, so that the idle figures include what the
  // first operation sets up for good (the journal, the HTTP client).
  {
    TcpClient first;
    ASSERT_TRUE(first.connect(daemon.port()));
    ASSERT_TRUE(first.sendRaw(R"({"TVL":{"Connect":{}}})"));
    ASSERT_TRUE(first.readLine(seconds(20)));
  }
  std::this_thread::sleep_for(milliseconds(300));
  const Figures idle = Measure(pid);
  Print("idle", idle);
  ASSERT_GT(idle.rssKb, 0);
  ASSERT_GT(idle.threads, 0);
  ASSERT_GT(idle.fds, 0);

  // Idle connections cost a thread and a descriptor each, and little memory.
  {
    std::vector<std::unique_ptr<TcpClient>> idleClients;
    const std::size_t before = CountOf(daemon.process().stdoutText(), kAdmitted);
    for (int i = 0; i < kIdleConnections; ++i) {
      idleClients.push_back(std::make_unique<TcpClient>());
      ASSERT_TRUE(idleClients.back()->connect(daemon.port())) << i;
      ASSERT_TRUE(WaitUntil(
          [&] { return CountOf(daemon.process().stdoutText(), kAdmitted) >= before + i + 1; },
          seconds(10)))
          << "connection " << i << " not admitted";
    }
    const Figures withIdle = Measure(pid);
    Print("100 idle connections", withIdle);
    EXPECT_LE(withIdle.threads, idle.threads + kIdleConnections + 2);
    EXPECT_LE(withIdle.fds, idle.fds + kIdleConnections + 2);
    EXPECT_LT(withIdle.rssKb - idle.rssKb, kIdleGrowthKb) << "kB more with 100 idle connections";
  }
  EXPECT_TRUE(BackToIdle(pid, idle)) << "threads " << Measure(pid).threads << " descriptors "
                                     << Measure(pid).fds << " after the idle connections closed";
  Print("idle connections closed", Measure(pid));

  // The load.
  const auto started = Clock::now();
  std::vector<ClientResult> results(kClients);
  {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back(RunClient, daemon.port(), c, &results[c]);
    }
    for (std::thread& t : clients) t.join();
  }
  const double elapsed =
      std::chrono::duration_cast<milliseconds>(Clock::now() - started).count() / 1000.0;
  std::printf("[ load     ] %d sessions x %d commands in %.1f s\n", kClients, kRounds * 7, elapsed);

  ASSERT_TRUE(daemon.process().running()) << daemon.error();
  std::size_t errors = 0;
  for (const ClientResult& r : results) {
    for (const std::string& e : r.errors) {
      if (++errors <= 20) ADD_FAILURE() << e;
    }
  }
  ASSERT_EQ(errors, 0u);
  EXPECT_LE(sim.stats()["max_in_flight"].asInt(), 1) << "two centre calls at once";

  // Every PayBonus reached the centre once.
  EXPECT_EQ(sim.bodiesOf("PayBonus").size(), static_cast<std::size_t>(kClients * kRounds));

  // The journal: one row per answered money operation, holding its reply;
  // every accepted Commit or Undo is the child of a payment or return row.
  std::map<std::string, Row> byId;
  for (const Row& row : Query(daemon.journalPath(),
                              "select ID, ParentID, OperType, Response from ALL_OPERATIONS")) {
    byId[row[0]] = row;
  }
  auto journalled = [&](const Row* row, const Json::Value& reply, const std::string& what) {
    if (row == nullptr) {
      ADD_FAILURE() << what << ": no journal row";
      return;
    }
    Json::Value stored;
    EXPECT_TRUE(JsonParse((*row)[3], stored) && stored == reply)
        << what << ": journal holds " << (*row)[3] << ", the POS got " << JsonOut(reply, false);
  };
  auto find = [&](const std::string& id) -> const Row* {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : &it->second;
  };
  std::size_t settled = 0;
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(results[c].rounds.size(), static_cast<std::size_t>(kRounds)) << c;
    for (int round = 0; round < kRounds; ++round) {
      const MoneyReplies& m = results[c].rounds[round];
      const std::string what = "client " + std::to_string(c) + " round " + std::to_string(round);
      journalled(find(std::string(kPayDate) + "#" + CheckNum(c, round) + "#3"), m.pay, what + " PayBonus");
      journalled(find(std::string(kReturnDate) + "#" + CheckNum(c, round) + "#4"), m.payReturn,
                 what + " PayReturn");
      if (m.commit["err"] == "0") ++settled;
      if (m.undo["err"] == "0") ++settled;
    }
  }
  std::size_t children = 0;
  for (const auto& entry : byId) {
    const Row& row = entry.second;
    if (row[2] != "7" && row[2] != "8") continue;
    ++children;
    const Row* parent = find(row[1]);
    ASSERT_NE(parent, nullptr) << row[0] << " settles no journalled operation";
    EXPECT_TRUE((*parent)[2] == "3" || (*parent)[2] == "4") << row[0];
    Json::Value stored;
    EXPECT_TRUE(JsonParse(row[3], stored) && stored["err"] == "0") << row[0] << ": " << row[3];
  }
  EXPECT_EQ(children, settled) << "one row per accepted Commit or Undo";
  EXPECT_EQ(byId.size(), static_cast<std::size_t>(2 * kClients * kRounds) + settled);
  EXPECT_GT(settled, 0u);

  // Memory stays bounded, and closed sessions leave no thread or descriptor.
  const Figures afterRun = Measure(pid);
  Print("after the run", afterRun);
  EXPECT_LT(afterRun.rssKb - idle.rssKb, kAfterRunGrowthKb) << "kB more after the run";
  EXPECT_TRUE(BackToIdle(pid, idle)) << "threads " << Measure(pid).threads << " descriptors "
                                     << Measure(pid).fds << " after every session closed";
  Print("all sessions closed", Measure(pid));

  EXPECT_TRUE(daemon.stop()) << daemon.error();
}

}  // namespace
