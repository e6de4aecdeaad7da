// The daemon's sessions as a whole: what idle POS connections cost, how
// many it keeps open at once, that a new connection is always admitted in
// place of the one longest without a request, and that a restart gets its
// port back at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/session.h"
#include "support/daemon_process.h"
#include "support/proc_status.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kConnect = R"({"TVL":{"Connect":{}}})";
const char* const kAdmitted = "Подключение клиента ";
const char* const kRefused = "Отказ в подключении";
const char* const kEvicted =
    "Закрыто подключение 127.0.0.1: открыто сессий 128 (предел), оно дольше всех было без запроса";

// Waits until the daemon's operation log holds `what` at least `count` times.
bool wait_for_count(NorvalenDaemon& daemon, const std::string& what, std::size_t count,
                    milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (CountOf(daemon.process().stdoutText(), what) < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// True when a Connect on `pos` is answered as a working Connect.
bool served(TcpClient& pos) {
  if (!pos.sendRaw(kConnect)) return false;
  std::optional<std::string> line = pos.readLine(seconds(10));
  Json::Value reply;
  return line && JsonParse(*line, reply) && reply["TVL"]["Connect"]["err"] == "0";
}

// Opens connections until `count` sessions have been admitted, each one
// after the daemon has taken the one before (its listen queue is short, and
// a connection that finds it full is tried again by TCP only a second
// later).
void open_sessions(NorvalenDaemon& daemon, std::size_t count,
                   std::vector<std::unique_ptr<TcpClient>>* sessions) {
  const std::size_t before = CountOf(daemon.process().stdoutText(), kAdmitted);
  for (std::size_t i = 0; i < count; ++i) {
    sessions->push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(sessions->back()->connect(daemon.port())) << i;
    ASSERT_TRUE(wait_for_count(daemon, kAdmitted, before + i + 1, seconds(5))) << i;
  }
}

// Resident memory with every session idle. ThreadSanitizer keeps more than a
// megabyte of its own for every thread, so under it the bound is wider.
#if defined(__SANITIZE_THREAD__)
constexpr long kIdleSessionsResidentKb = 256 * 1024;
#else
constexpr long kIdleSessionsResidentKb = 64 * 1024;
#endif

TEST(DaemonSessions, IdleConnectionsAreCheapAndTheirNumberIsBounded) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  const pid_t pid = daemon.process().pid();
  const std::optional<long> threadsAtStart = ThreadCount(pid);
  ASSERT_TRUE(threadsAtStart);

  std::vector<std::unique_ptr<TcpClient>> admitted;
  ASSERT_NO_FATAL_FAILURE(open_sessions(daemon, kMaxSessions, &admitted));

  // Past the limit every new connection is admitted, and the one admitted
  // longest ago without a request is closed; one line says so for them all.
  const int kBeyond = 172;
  ASSERT_NO_FATAL_FAILURE(open_sessions(daemon, kBeyond, &admitted));
  for (int i = 0; i < kBeyond; ++i) {
    ASSERT_TRUE(admitted[i]->isClosedByPeer(seconds(5))) << "connection " << i;
    EXPECT_EQ(admitted[i]->buffered(), "");
  }
  admitted.erase(admitted.begin(), admitted.begin() + kBeyond);
  EXPECT_EQ(CountOf(daemon.process().stdoutText(), kEvicted), 1u);
  EXPECT_EQ(CountOf(daemon.process().stdoutText(), kRefused), 0u);
  EXPECT_NE(daemon.process().stderrText().find(kEvicted), std::string::npos);

  const std::optional<long> resident = ResidentKb(pid);
  const std::optional<long> threads = ThreadCount(pid);
  ASSERT_TRUE(resident && threads);
  EXPECT_LT(*resident, kIdleSessionsResidentKb)
      << "kB resident with " << kMaxSessions << " idle sessions";
  EXPECT_LE(*threads, *threadsAtStart + kMaxSessions + 2);

  // The admitted ones are served as ever.
  EXPECT_TRUE(served(*admitted.front()));
  EXPECT_TRUE(served(*admitted.back()));

  // Once they are gone, their threads end and their places are free again.
  admitted.clear();
  const auto deadline = Clock::now() + seconds(10);
  while (ThreadCount(pid).value_or(0) > *threadsAtStart && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_LE(ThreadCount(pid).value_or(0), *threadsAtStart);
  std::vector<std::unique_ptr<TcpClient>> next;
  ASSERT_NO_FATAL_FAILURE(open_sessions(daemon, kMaxSessions, &next));
  EXPECT_TRUE(served(*next.back()));
  TcpClient oneMore;
  ASSERT_TRUE(oneMore.connect(daemon.port()));
  EXPECT_TRUE(served(oneMore));
  // next.back() has just been served: the first of them made room.
  EXPECT_TRUE(next.front()->isClosedByPeer(seconds(5)));
}

// Sends one byte of a text that never ends to each of `clients` every
// 300 ms (well within the framer's quiet time) until `stop` is set.
void trickle(std::vector<std::unique_ptr<TcpClient>>* clients, const std::atomic<bool>* stop) {
  while (!stop->load()) {
    for (std::unique_ptr<TcpClient>& client : *clients) client->sendRaw("x");
    std::this_thread::sleep_for(milliseconds(300));
  }
}

TEST(DaemonSessions, APosIsServedPast128IdleAndSlowConnections) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();

  std::vector<std::unique_ptr<TcpClient>> idle;
  ASSERT_NO_FATAL_FAILURE(open_sessions(daemon, kMaxSessions, &idle));
  // The slow ones each begin a request and add a byte now and then, never
  // finishing it.
  std::vector<std::unique_ptr<TcpClient>> slow;
  ASSERT_NO_FATAL_FAILURE(open_sessions(daemon, kMaxSessions, &slow));
  for (std::unique_ptr<TcpClient>& client : slow) ASSERT_TRUE(client->sendRaw(R"({"TVL":")"));
  std::atomic<bool> stop{false};
  std::thread trickler(trickle, &slow, &stop);
  std::this_thread::sleep_for(milliseconds(1500));  // past the quiet time

  TcpClient pos;
  const auto start = Clock::now();
  ASSERT_TRUE(pos.connect(daemon.port()));
  const bool answered = served(pos);
  const auto took = Clock::now() - start;
  stop = true;
  trickler.join();
  EXPECT_TRUE(answered);
  EXPECT_LT(took, seconds(2));

  // The idle ones made room for the slow ones, the first slow one for the POS.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_TRUE(idle[i]->isClosedByPeer(seconds(5))) << "idle connection " << i;
  }
  EXPECT_TRUE(slow.front()->isClosedByPeer(seconds(5)));
  EXPECT_FALSE(slow.back()->isClosedByPeer(milliseconds(100)));
  // 129 evictions from one address within a minute: one line in each log.
  EXPECT_EQ(CountOf(daemon.process().stdoutText(), kEvicted), 1u);
  EXPECT_EQ(CountOf(daemon.process().stderrText(), kEvicted), 1u);
  EXPECT_EQ(CountOf(daemon.process().stdoutText(), kRefused), 0u);
}

TEST(DaemonSessions, ARestartBindsItsPortAtOnce) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon first;
  ASSERT_TRUE(first.start(sim.url())) << first.error();
  {
    TcpClient pos;
    ASSERT_TRUE(pos.connect(first.port()));
    ASSERT_TRUE(served(pos));
    // The daemon ends first, so its side of the connection is left in
    // TCP's closing wait on the listening port.
    ASSERT_TRUE(first.stop());
    ASSERT_TRUE(pos.isClosedByPeer(seconds(5)));
  }
  NorvalenDaemon second;
  Json::Value samePort(Json::objectValue);
  samePort["Port"] = first.port();
  ASSERT_TRUE(second.start(sim.url(), samePort)) << second.error();
  TcpClient pos;
  ASSERT_TRUE(pos.connect(second.port()));
  EXPECT_TRUE(served(pos));
}

}  // namespace
