// No money operation reaches the centre without its journal row: the real
// daemon over TCP, the real simulator as the centre, and real faults of the
// journal file (a lock held by another process, a full disk, a directory
// nobody may write, the file removed), each followed by a good operation
// once the fault has cleared.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"
#include "support/proc.h"
#include "support/sim_daemon_pos.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/sqlite_shell.h"
#include "support/tcp_client.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kRefusedText[] = "Ошибка записи в журнал операций: операция не выполнена";

std::string PayBonus(const std::string& cheque, const std::string& dateTime = "20261211100000") {
  return R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":")" + cheque +
         R"(","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
         R"("Transact":{"DateTime":")" + dateTime + R"(","Location":"12"}}}})";
}
const char kCommit[] = R"({"TVL":{"Commit":{}}})";
const char kUndo[] = R"({"TVL":{"Undo":{}}})";

class WriteAhead : public SimDaemonPos {
 protected:
  // Starts the simulator and the daemon, its journal in `dbPath` when given.
  void startBoth(const std::string& dbPath = "") {
    Json::Value extra(Json::objectValue);
    if (!dbPath.empty()) extra["DbPath"] = dbPath;
    journal = (dbPath.empty() ? daemon.dir().path() : dbPath) + "/tavrel.db3";
    SimDaemonPos::startBoth(extra);
  }
  // The reply slot of `command` for `request`.
  Json::Value ask(const std::string& request, const char* command) {
    return AskReply(pos, request, seconds(20))["TVL"][command];
  }
  size_t posted(const char* root) { return sim.bodiesOf(root).size(); }
  std::vector<Row> rows() {
    return Query(journal, "select ID, ParentID, OperType, ErrorCode from ALL_OPERATIONS order by rowid");
  }

  // The fault is on: a PayBonus is refused with "-4" and SQLite's reason,
  // nothing is posted and no row written, both logs name the journal, and
  // nothing is left for a Commit or an Undo to settle.
  void expectPaymentRefused(const std::string& reason) {
    const size_t before = posted("PayBonus");
    const long rowsBefore = rowsOrNone();
    Json::Value slot = ask(PayBonus("40"), "PayBonus");
    EXPECT_EQ(slot["err"], "-4") << slot;
    EXPECT_EQ(slot["errMsg"], kRefusedText);
    EXPECT_NE(slot["errInfo"].asString().find(reason), std::string::npos) << slot;
    EXPECT_FALSE(slot.isMember("Offline")) << "the centre was never asked";
    EXPECT_EQ(posted("PayBonus"), before);
    EXPECT_EQ(rowsOrNone(), rowsBefore);
    const std::string logLine = "Ошибка записи в журнал операций " + journal + " : ";
    EXPECT_TRUE(daemon.process().waitForStderr(logLine, seconds(2))) << daemon.error();
    EXPECT_NE(daemon.process().stdoutText().find(logLine), std::string::npos);
    EXPECT_EQ(ask(kCommit, "Commit")["err"], "13");
    EXPECT_EQ(ask(kUndo, "Undo")["err"], "-1");
  }
  // The fault has cleared: the next payment and its commit are journalled
  // and sent, without a restart.
  void expectPaymentServed(const std::string& cheque) {
    const size_t before = posted("PayBonus");
    EXPECT_EQ(ask(PayBonus(cheque), "PayBonus")["err"], "0");
    EXPECT_EQ(ask(kCommit, "Commit")["err"], "0");
    EXPECT_EQ(posted("PayBonus"), before + 1);
    std::vector<Row> all = rows();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2][0], "20261211100000#" + cheque + "#3");
    EXPECT_EQ(all.back()[1], all[all.size() - 2][0]);
    EXPECT_EQ(all.back()[3], "0");
  }
  // Starts both with the centre answering PayBonus after `answer`'s delay,
  // sends the payment of `cheque` and returns once its row is there, while
  // the call is still at the centre.
  void payWhileTheCentreWaits(const char* answer, const std::string& cheque) {
    ASSERT_TRUE(sim.start()) << sim.error();
    ASSERT_TRUE(sim.setAnswer(answer));
    ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
    journal = daemon.journalPath();
    ASSERT_TRUE(pos.connect(daemon.port()));
    ASSERT_TRUE(pos.sendRaw(PayBonus(cheque)));
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    while (rowsOrNone() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(rowsOrNone(), 1) << "the row comes before the call";
  }
  // The number of rows, through the shell that holds the journal locked
  // when there is one; 0 when there is no journal file.
  long rowsOrNone() {
    if (access(journal.c_str(), R_OK) != 0) return 0;
    const char* const count = "select count(*) from ALL_OPERATIONS";
    if (shell != nullptr) return shell->number(count);
    return SqliteShell(journal).number(count);
  }

  std::string journal;
  SqliteShell* shell = nullptr;  // the one holding a lock, if any
};

// Runs `undo` when it goes out of scope.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Cleanup() { undo_(); }

 private:
  std::function<void()> undo_;
};

TEST_F(WriteAhead, AJournalLockedPastTheBusyWaitRefusesThePaymentAndSendsNothing) {
  startBoth();
  SqliteShell locker(journal);
  ASSERT_TRUE(locker.exec("BEGIN EXCLUSIVE"));
  shell = &locker;
  expectPaymentRefused("database is locked");
  ASSERT_TRUE(locker.exec("ROLLBACK"));
  shell = nullptr;
  expectPaymentServed("41");
}

TEST_F(WriteAhead, ARefusedCommitLeavesThePaymentPendingForARepeat) {
  startBoth();
  ASSERT_EQ(ask(PayBonus("50"), "PayBonus")["err"], "0");
  SqliteShell shell(journal);
  ASSERT_TRUE(shell.exec("BEGIN EXCLUSIVE"));
  Json::Value slot = ask(kCommit, "Commit");
  EXPECT_EQ(slot["err"], "-4") << slot;
  EXPECT_EQ(slot["errMsg"], kRefusedText);
  EXPECT_FALSE(slot.isMember("Offline"));
  EXPECT_EQ(posted("Commit"), 0u);
  ASSERT_TRUE(shell.exec("ROLLBACK"));

  // The repeat settles the payment that was pending, as its child.
  EXPECT_EQ(ask(kCommit, "Commit")["err"], "0");
  EXPECT_EQ(posted("Commit"), 1u);
  std::vector<Row> all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0][0], "20261211100000#50#3");
  EXPECT_EQ(all[1][1], all[0][0]);
  EXPECT_EQ(all[1][2], "7");
  EXPECT_EQ(ask(kUndo, "Undo")["err"], "-1");  // settled once only
}

TEST_F(WriteAhead, AFullDiskRefusesThePaymentUntilThereIsRoomAgain) {
  // A small file system of the test's own, in a private mount namespace so
  // that nothing of it is seen outside this process and its children.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "unshare(CLONE_NEWNS): " << std::strerror(errno)
                                     << " (the test needs root to make a full disk)";
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  TempDir disk;
  ASSERT_EQ(mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=1m"), 0)
      << "mount tmpfs: " << std::strerror(errno);
  Cleanup unmount([&] {
    daemon.stop();
    umount2(disk.path().c_str(), MNT_DETACH);
  });
  startBoth(disk.path());
  ASSERT_EQ(ask(PayBonus("60"), "PayBonus")["err"], "0");

  const std::string filler = disk.path() + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }
  expectPaymentRefused("database or disk is full");
  ASSERT_EQ(unlink(filler.c_str()), 0);
  expectPaymentServed("61");
}

TEST_F(WriteAhead, AJournalDirectoryNobodyMayWriteRefusesThePayment) {
  TempDir place;
  const std::string dir = place.path() + "/db";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  startBoth(dir);
  // Immutable: even root can create no file in it, so SQLite cannot make
  // the rollback journal it needs for every write.
  ProcessResult set = RunProcess("/usr/bin/chattr", {"+i", dir}, seconds(10));
  ASSERT_TRUE(set.status && set.status->exited && set.status->code == 0)
      << "chattr +i " << dir << " failed: " << set.err;
  Cleanup mutable_again([&] { RunProcess("/usr/bin/chattr", {"-i", dir}, seconds(10)); });
  expectPaymentRefused("unable to open database file");
  ProcessResult unset = RunProcess("/usr/bin/chattr", {"-i", dir}, seconds(10));
  ASSERT_TRUE(unset.status && unset.status->code == 0) << unset.err;
  expectPaymentServed("71");
}

TEST_F(WriteAhead, AJournalRemovedUnderTheDaemonRefusesOnceThenANewOneIsKept) {
  startBoth();
  ASSERT_EQ(ask(PayBonus("80"), "PayBonus")["err"], "0");
  ASSERT_EQ(ask(kCommit, "Commit")["err"], "0");
  ASSERT_EQ(unlink(journal.c_str()), 0);
  expectPaymentRefused("attempt to write a readonly database");
  // The next operation finds a new journal under the same name.
  expectPaymentServed("81");
  EXPECT_EQ(rows().size(), 2u);
}

// Another process holds the journal locked for 7 s between an operation's
// row and its reply (longer than the journal's busy wait): the POS gets its
// reply at once, the error log keeps it as before, and once the lock is
// gone the row holds it, without another POS command.
TEST_F(WriteAhead, AReplyTheJournalRefusesIsWrittenOnceTheLockGoes) {
  // The centre takes its time, so the test can lock the journal between the
  // row and the reply.
  ASSERT_NO_FATAL_FAILURE(payWhileTheCentreWaits(R"({"root":"PayBonus","delay_ms":1500})", "90"));
  Json::Value reply;
  {
    SqliteShell shell(journal);
    ASSERT_TRUE(shell.exec("BEGIN EXCLUSIVE"));
    const auto locked = std::chrono::steady_clock::now();
    std::optional<std::string> line = pos.readLine(seconds(20));
    ASSERT_TRUE(line) << "the POS gets its reply: the centre has acted";
    EXPECT_LT(std::chrono::steady_clock::now() - locked, seconds(5))
        << "the reply does not wait out the lock";
    ASSERT_TRUE(JsonParse(*line, reply));
    EXPECT_EQ(reply["TVL"]["PayBonus"]["err"], "0");
    std::this_thread::sleep_until(locked + seconds(7));
    EXPECT_EQ(daemon.process().stdoutText().find("Ответ записан в журнал операций позже"),
              std::string::npos)
        << "nothing can be written under the lock";
    ASSERT_TRUE(shell.exec("ROLLBACK"));
  }

  // The error log keeps the reply, as the record across a crash.
  const std::string err = daemon.process().stderrText();
  EXPECT_NE(err.find("Ответ не записан в журнал операций " + journal), std::string::npos) << err;
  EXPECT_NE(err.find("ID = 20261211100000#90#3"), std::string::npos) << err;
  std::string replyText = JsonOut(reply["TVL"]["PayBonus"], false);
  replyText.pop_back();
  EXPECT_NE(err.find("ответ = " + replyText), std::string::npos) << err;

  // The background writer puts it into the row once the lock has gone.
  ASSERT_TRUE(daemon.process().waitForStdout(
      "Ответ записан в журнал операций позже : ID = 20261211100000#90#3", seconds(5)))
      << daemon.error();
  EXPECT_EQ(Query(journal, "select Response, ErrorCode from ALL_OPERATIONS"),
            (std::vector<Row>{{replyText + "\n", "0"}}));

  // And the next start finds no operation without its reply.
  ASSERT_TRUE(daemon.stop());
  NorvalenDaemon again;
  Json::Value extra(Json::objectValue);
  extra["DbPath"] = daemon.dir().path();
  ASSERT_TRUE(again.start(sim.url(), extra)) << again.error();
  EXPECT_NE(again.process().stdoutText().find("Операций в журнале без ответа : 0"), std::string::npos)
      << again.error();
}

// The POS repeats a payment whose reply the journal could not take: the
// repeat is an operation of its own with its own row, the earlier row gets
// its own reply, and every body the centre received has its row.
TEST_F(WriteAhead, ARepeatAfterAnUnwrittenReplyIsJournalledAsItsOwnOperation) {
  ASSERT_NO_FATAL_FAILURE(
      payWhileTheCentreWaits(R"({"root":"PayBonus","delay_ms":1000,"times":1})", "91"));
  {
    SqliteShell shell(journal);
    ASSERT_TRUE(shell.exec("BEGIN EXCLUSIVE"));
    std::optional<std::string> line = pos.readLine(seconds(20));
    ASSERT_TRUE(line);
    ASSERT_TRUE(daemon.process().waitForStderr("Ответ не записан в журнал операций", seconds(5)));
    ASSERT_TRUE(shell.exec("ROLLBACK"));
  }
  // At once, before the background writer's turn.
  EXPECT_EQ(ask(PayBonus("91"), "PayBonus")["err"], "0");
  EXPECT_EQ(ask(kCommit, "Commit")["err"], "0");

  EXPECT_EQ(posted("PayBonus"), 2u);
  EXPECT_EQ(Query(journal, "select ID, ParentID, Response IS NOT NULL from ALL_OPERATIONS order by rowid"),
            (std::vector<Row>{{"20261211100000#91#3", kNull, "1"},
                              {"20261211100000#91#3#2", kNull, "1"},
                              {rows()[2][0], "20261211100000#91#3#2", "1"}}));
}

// A cheque number may itself hold "#": the keys it plants must not leave a
// later operation without a row, nor a commit without its own parent.
TEST_F(WriteAhead, ChequeNumbersHoldingHashKeepEveryOperationInItsOwnRow) {
  startBoth();
  for (const char* cheque : {"1#3#99999999999999", "1", "1"}) {
    SCOPED_TRACE(cheque);
    EXPECT_EQ(ask(PayBonus(cheque), "PayBonus")["err"], "0");
    EXPECT_EQ(ask(kCommit, "Commit")["err"], "0");
  }
  EXPECT_EQ(posted("PayBonus"), 3u);
  EXPECT_EQ(posted("Commit"), 3u);
  std::vector<Row> all = rows();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0][0], "20261211100000#1#3#99999999999999#3");
  EXPECT_EQ(all[2][0], "20261211100000#1#3");
  EXPECT_EQ(all[4][0], "20261211100000#1#3#2");
  for (size_t i = 0; i < all.size(); i += 2) {
    EXPECT_EQ(all[i + 1][1], all[i][0]) << "commit " << i / 2 << " names its own payment";
    EXPECT_EQ(all[i][3], "0");
    EXPECT_EQ(all[i + 1][3], "0");
  }
}

}  // namespace
