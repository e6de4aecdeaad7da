// A runner failure inside one command must neither end the process nor
// leave the operation lock held; once a stop has begun no command runs, and
// the reply of one that was running leaves before the stop gets the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "service/server.h"
#include "service/session.h"
#include "util/json_value.h"

namespace {

// Ends the stop a test began, whatever way the test ends.
class StopBegun {
 public:
  StopBegun() { force_exit = 1; }
  ~StopBegun() { force_exit = 0; }
  StopBegun(const StopBegun&) = delete;
  StopBegun& operator=(const StopBegun&) = delete;
};

// True when another thread finds the operation lock taken.
bool LockHeldElsewhere() {
  bool held = false;
  std::thread other([&] {
    held = !lock_conns.try_lock();
    if (!held) lock_conns.unlock();
  });
  other.join();
  return held;
}

TEST(SessionCommand, AFailureInsideTheRunnerAnswersTheSlotAndFreesTheLock) {
  struct Case {
    const char* name;
    std::function<void()> work;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("broken"); }},
      {"JSON logic error", [] { Json::Value a(Json::arrayValue); (void)a["member"]; }},
      {"anything else", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    Json::Value slot(Json::objectValue);
    slot["err"] = "0";
    bool delivered = false;
    EXPECT_TRUE(runUnderLock(c.work, slot, [&] { delivered = true; })) << c.name;
    EXPECT_TRUE(delivered) << c.name << ": the failure's reply was not sent";
    Json::Value expected(Json::objectValue);
    expected["err"] = "-1";
    expected["errMsg"] = "Отсутствует соединение";
    EXPECT_EQ(slot, expected) << c.name;
    ASSERT_TRUE(lock_conns.try_lock()) << c.name << ": the lock stayed held";
    lock_conns.unlock();
  }
}

TEST(SessionCommand, WorkRunsUnderTheLock) {
  Json::Value slot;
  bool heldDuringWork = false;
  // Another session's view of the lock while the work runs.
  runUnderLock([&] { heldDuringWork = LockHeldElsewhere(); }, slot, [] {});
  EXPECT_TRUE(heldDuringWork);
  EXPECT_TRUE(slot.isNull());
}

TEST(SessionCommand, NothingRunsOnceAStopHasBegun) {
  bool ran = false;
  bool delivered = false;
  const auto work = [&] { ran = true; };
  const auto deliver = [&] { delivered = true; };
  Json::Value slot;
  {
    StopBegun stop;
    EXPECT_FALSE(runUnderLock(work, slot, deliver)) << "a session that comes after the stop";
  }
  // A session that is waiting for the lock when the stop begins.
  bool admitted = true;
  lock_conns.lock();
  std::thread waiting([&] { admitted = runUnderLock(work, slot, deliver); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    StopBegun stop;
    lock_conns.unlock();
    waiting.join();
  }
  EXPECT_FALSE(admitted) << "a session that waited for the lock";
  EXPECT_FALSE(ran);
  EXPECT_FALSE(delivered);
  EXPECT_TRUE(slot.isNull());
  ASSERT_TRUE(lock_conns.try_lock()) << "the lock stayed held";
  lock_conns.unlock();
}

TEST(SessionCommand, TheReplyLeavesBeforeAStopThatBeganDuringTheWorkGetsTheLock) {
  struct Case {
    const char* name;
    bool stopDuringWork;
    bool lockedWhileDelivering;
  } cases[] = {
      {"no stop: the lock is free for the others first", false, false},
      {"a stop during the work: the reply first", true, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<StopBegun> stop;
    bool lockedWhileDelivering = !c.lockedWhileDelivering;
    Json::Value slot;
    const auto work = [&] {
      if (c.stopDuringWork) stop = std::make_unique<StopBegun>();
    };
    EXPECT_TRUE(runUnderLock(work, slot, [&] { lockedWhileDelivering = LockHeldElsewhere(); }))
        << c.name;
    EXPECT_EQ(lockedWhileDelivering, c.lockedWhileDelivering) << c.name;
    EXPECT_FALSE(LockHeldElsewhere()) << c.name << ": the lock stayed held";
  }
}

}  // namespace
