// The moment after an interruption: the real daemon restarted (SIGTERM,
// SIGKILL) between a payment and its settlement settles exactly what it
// would have settled had it kept running, and a payment repeated after the
// daemon was killed during its call is journalled as an operation of its
// own, so that every body the centre received has its row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon_process.h"
#include "support/json_text.h"
#include "support/proc.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/sqlite_shell.h"
#include "support/tcp_client.h"
#include "support/wait_until.h"
#include "util/json_value.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kReadyLine[] = "Сервер инициализирован и готов к принятию соединений на порту ";
const char kRestored[] = "Восстановлена неподтверждённая операция : ";

// No card number and no location: the daemon fills them in from the last
// CardInfo and from the configuration, and a restart must keep that.
const char kCardInfo[] = R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})";
const char kPayBonus[] =
    R"({"TVL":{"PayBonus":{"CheckNum":"17","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
    R"("Transact":{"ID":"17","DateTime":"20261211100000"}}}})";
const char kPayReturn[] =
    R"({"TVL":{"PayReturn":{"CardNum":"7001","CheckNum":"18","Check":[{"art":"1","price":"95","base_price":"100","cnt":"1"}],)"
    R"("Transact":{"ID":"18","DateTime":"20261211110000","Location":"12"},"OrigTransact":{"ID":"17"}}}})";
const char kBadPayBonus[] = R"({"TVL":{"PayBonus":"now"}})";
const char kCommit[] = R"({"TVL":{"Commit":{}}})";
const char kUndo[] = R"({"TVL":{"Undo":{}}})";

enum class RestartBy { kNone, kTerm, kKill };

// Another process holds the journal locked (as an engineer's sqlite3 shell
// would) for as long as it lives.
class OutsideLock {
 public:
  explicit OutsideLock(const std::string& journal) : shell_(journal, std::chrono::milliseconds(0)) {
    EXPECT_TRUE(shell_.exec("BEGIN EXCLUSIVE")) << shell_.error();
  }

 private:
  SqliteShell shell_;
};

// One POS session against one daemon process on a shared journal.
class Register {
 public:
  explicit Register(TavrelSim& sim) {
    Json::Value extra(Json::objectValue);
    extra["Locaion"] = "12";
    extra["Terminal"] = "T1";
    config_ = setup_.writeConfig(sim.url(), extra);
  }
  bool start() {
    daemon_ = std::make_unique<Process>();
    if (!daemon_->start(NORVALEN_BIN, {"-d", "-c", config_})) return false;
    if (!daemon_->waitForStdout(kReadyLine, seconds(15))) return false;
    pos_ = std::make_unique<TcpClient>();
    return pos_->connect(setup_.port(), seconds(2));
  }
  bool restart(RestartBy how) {
    if (how == RestartBy::kNone) return true;
    daemon_->kill(how == RestartBy::kTerm ? SIGTERM : SIGKILL);
    std::optional<ExitStatus> status = daemon_->wait(seconds(10));
    if (!status) return false;
    if (how == RestartBy::kTerm && !(*status == ExitStatus::Exited(0))) return false;
    return start();
  }
  // The reply slot of the command in `request`.
  Json::Value ask(const std::string& request) {
    if (!pos_->sendRaw(request)) return Json::Value("not sent");
    std::optional<std::string> line = pos_->readLine(seconds(20));
    if (!line) return Json::Value("no reply");
    const Json::Value tvl = ParseJson(*line)["TVL"];
    return tvl.isObject() && tvl.size() == 1 ? tvl[tvl.getMemberNames()[0]] : tvl;
  }
  Process& process() { return *daemon_; }
  std::string journal() const { return setup_.journalPath(); }
  NorvalenDaemon& setup() { return setup_; }

 private:
  NorvalenDaemon setup_;
  std::string config_;
  std::unique_ptr<Process> daemon_;
  std::unique_ptr<TcpClient> pos_;
};

struct Outcome {
  Json::Value reply;     // the settling command's reply slot
  Json::Value bodies;    // what the centre received for it
  bool restored = false; // the restarted daemon said it restored a payment
};

struct Case {
  const char* name;
  std::vector<std::string> before;  // the commands before the restart
  bool lockLast;      // the journal is locked past the busy wait for the last of them
  std::string settle;
  const char* root;   // the settling command's root at the centre
  bool pending;       // something is pending at the restart
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Outcome RunCase(const Case& c, RestartBy how) {
  TavrelSim sim;
  EXPECT_TRUE(sim.start("", {"--cards", NORVALEN_SOURCE_DIR "/examples/cards.json"})) << sim.error();
  Register reg(sim);
  EXPECT_TRUE(reg.start()) << reg.process().stdoutText();
  for (size_t i = 0; i < c.before.size(); ++i) {
    std::unique_ptr<OutsideLock> lock;
    if (c.lockLast && i + 1 == c.before.size()) lock = std::make_unique<OutsideLock>(reg.journal());
    reg.ask(c.before[i]);
  }
  Outcome outcome;
  EXPECT_TRUE(reg.restart(how)) << reg.process().stdoutText() << reg.process().stderrText();
  outcome.restored = reg.process().stdoutText().find(kRestored) != std::string::npos;
  const size_t sent = sim.bodiesOf(c.root).size();
  outcome.reply = reg.ask(c.settle);
  Json::Value bodies(Json::arrayValue);
  const std::vector<Json::Value> all = sim.bodiesOf(c.root);
  for (size_t i = sent; i < all.size(); ++i) bodies.append(all[i]);
  outcome.bodies = bodies;
  return outcome;
}

class Restart : public testing::TestWithParam<Case> {};

TEST_P(Restart, CommitAndUndoSettleWhatTheyWouldHaveSettledWithoutTheRestart) {
  const Case& c = GetParam();
  const Outcome reference = RunCase(c, RestartBy::kNone);
  EXPECT_EQ(reference.bodies.size(), c.pending ? 1u : 0u) << reference.reply;
  for (RestartBy how : {RestartBy::kTerm, RestartBy::kKill}) {
    SCOPED_TRACE(how == RestartBy::kTerm ? "SIGTERM" : "SIGKILL");
    const Outcome after = RunCase(c, how);
    EXPECT_EQ(after.reply, reference.reply);
    EXPECT_EQ(after.bodies, reference.bodies);
    EXPECT_EQ(after.restored, c.pending);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settle, Restart,
    testing::Values(
        Case{"PayBonusThenCommit", {kCardInfo, kPayBonus}, false, kCommit, "Commit", true},
        Case{"PayBonusThenUndo", {kCardInfo, kPayBonus}, false, kUndo, "Undo", true},
        Case{"PayReturnThenCommit", {kPayReturn}, false, kCommit, "Commit", true},
        // Refused for its request, the payment is still the pending one.
        Case{"BadPayBonusThenCommit", {kBadPayBonus}, false, kCommit, "Commit", true},
        Case{"PayBonusCardInfoThenCommit", {kPayBonus, kCardInfo}, false, kCommit, "Commit", false},
        Case{"PayBonusCommitThenUndo", {kPayBonus, kCommit}, false, kUndo, "Undo", false},
        // A payment the journal refused ("-4") leaves nothing pending, not
        // even the one before it.
        Case{"PayBonusThenRefusedPayReturnThenUndo", {kPayBonus, kPayReturn}, true, kUndo, "Undo",
             false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The pending payment's file changes with the pending payment and only
// then: a CardInfo with nothing pending touches nothing on disk.
TEST(PendingFile, IsWrittenWhenThePendingPaymentChangesOnly) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start("", {"--cards", NORVALEN_SOURCE_DIR "/examples/cards.json"})) << sim.error();
  Register reg(sim);
  ASSERT_TRUE(reg.start());
  const std::string file = reg.journal() + ".pending";
  const std::string dir = reg.setup().dir().path();
  auto exists = [&file] { return access(file.c_str(), F_OK) == 0; };
  // The directory's change time moves with every file made, renamed or
  // removed in it.
  auto changed = [&dir] {
    struct stat info;
    return stat(dir.c_str(), &info) == 0 ? info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec : -1;
  };
  EXPECT_FALSE(exists());
  // The journal watch's first examination, at start, writes in the same
  // directory (its probe's rollback file, its status file); the next one
  // comes a minute later, or with a Connect, which this test never sends.
  const std::string status = dir + "/journal-health";
  ASSERT_TRUE(WaitUntil([&status] { return access(status.c_str(), F_OK) == 0; },
                        std::chrono::milliseconds(10000)))
      << "the journal watch published nothing";
  const long long before = changed();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reg.ask(kCardInfo)["err"], "0");
  EXPECT_EQ(changed(), before) << "a CardInfo with nothing pending wrote to the journal's directory";

  EXPECT_EQ(reg.ask(kPayBonus)["err"], "0");
  EXPECT_TRUE(exists());
  EXPECT_EQ(reg.ask(kCardInfo)["err"], "0");
  EXPECT_FALSE(exists()) << "a CardInfo ends the pending payment";
  EXPECT_EQ(reg.ask(kPayReturn)["err"], "0");
  EXPECT_TRUE(exists());
  EXPECT_EQ(reg.ask(kUndo)["err"], "0");
  EXPECT_FALSE(exists());
}

// A pending file that no longer tells the truth (its removal failed, or a
// copy was put back) brings back nothing: a payment that its journal shows
// settled, or that a later payment replaced, is not settled again.
TEST(PendingFile, AFileTheJournalContradictsIsNotTrusted) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start("", {"--cards", NORVALEN_SOURCE_DIR "/examples/cards.json"})) << sim.error();
  Register reg(sim);
  ASSERT_TRUE(reg.start());
  const std::string file = reg.journal() + ".pending";
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto plant = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  EXPECT_EQ(reg.ask(kCardInfo)["err"], "0");
  EXPECT_EQ(reg.ask(kPayBonus)["err"], "0");
  const std::string first = read(file);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(reg.ask(kCommit)["err"], "0");

  struct Case {
    const char* what;
    std::string before;  // what runs before the old file is put back
    const char* why;     // the end of the start-up's line
  };
  const Case cases[] = {
      {"settled", "", "уже зафиксирована или отменена"},
      {"replaced", kPayReturn, "не последняя операция списания/возврата в журнале"},
      {"not a pending payment", "", "не описывает операцию"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.before.empty()) {
      EXPECT_EQ(reg.ask(c.before)["err"], "0");
    }
    plant(file, std::string(c.what) == "not a pending payment" ? R"({"Command":7,"Row":"x"})" : first);
    ASSERT_TRUE(reg.restart(RestartBy::kTerm));
    const std::string err = reg.process().stderrText();
    EXPECT_NE(err.find(std::string("Неподтверждённая операция не восстановлена : ")), std::string::npos) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(reg.ask(kUndo)["err"], "-1") << "nothing is pending";
    const size_t commits = sim.bodiesOf("Commit").size();
    EXPECT_EQ(reg.ask(kCommit)["err"], "13");
    EXPECT_EQ(sim.bodiesOf("Commit").size(), commits);
  }
}

// The daemon is killed while a PayBonus is at the centre. After the
// restart the POS repeats it, as it should for a payment left without an
// answer, and commits the repeat: the repeat has a row of its own, every
// body the centre received has its row, and the start after that no
// longer counts the first row as unanswered, since its order was settled.
TEST(RepeatAfterKill, EveryBodyTheCentreReceivedHasItsRow) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start(R"({"root":"PayBonus","delay_ms":3000,"times":1})",
                        {"--cards", NORVALEN_SOURCE_DIR "/examples/cards.json"}))
      << sim.error();
  Register reg(sim);
  ASSERT_TRUE(reg.start());
  const std::string payment =
      R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],)"
      R"("Transact":{"ID":"17","DateTime":"20261211100000","Location":"12"}}}})";
  reg.ask(R"({"TVL":{"Connect":{}}})");
  std::thread kill([&] {
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    while (sim.bodiesOf("PayBonus").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    reg.process().kill(SIGKILL);
  });
  EXPECT_EQ(reg.ask(payment), Json::Value("no reply"));
  kill.join();
  reg.process().wait(seconds(5));

  ASSERT_TRUE(reg.start()) << reg.process().stdoutText();
  EXPECT_NE(reg.process().stdoutText().find("Операций в журнале без ответа : 1 "), std::string::npos)
      << reg.process().stdoutText();
  EXPECT_EQ(reg.ask(payment)["err"], "0");
  EXPECT_EQ(reg.ask(kCommit)["err"], "0");

  EXPECT_EQ(sim.bodiesOf("PayBonus").size(), 2u);
  EXPECT_EQ(sim.bodiesOf("Commit").size(), 1u);
  const std::vector<Row> rows =
      Query(reg.journal(), "select ID, OperType, ParentID, Response IS NULL from ALL_OPERATIONS order by rowid");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{"20261211100000#17#3", "3", kNull, "1"}));
  EXPECT_EQ(rows[1], (Row{"20261211100000#17#3#2", "3", kNull, "0"}));
  EXPECT_EQ(rows[2][1], "7");
  EXPECT_EQ(rows[2][2], "20261211100000#17#3#2");

  ASSERT_TRUE(reg.restart(RestartBy::kTerm));
  EXPECT_NE(reg.process().stdoutText().find("Операций в журнале без ответа : 0"), std::string::npos)
      << reg.process().stdoutText();
}

}  // namespace
