// The file under the journal's name at start-up, through the real daemon:
// one that is no journal stops the start with its reason and stays as it
// was, and once it has been moved aside the daemon starts on a new journal;
// an empty one becomes the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/daemon_process.h"
#include "support/foreign_journals.h"
#include "support/sim_process.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

const char kPayBonus[] =
    R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95",)"
    R"("base_price":"100","cnt":"2"}],"Transact":{"DateTime":"20261211100000","Location":"12"}}}})";

bool NameExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The daemon, started, serves a PayBonus and journals it in `journal`.
void ExpectPaymentJournalled(NorvalenDaemon& daemon, const std::string& journal) {
  TcpClient pos;
  ASSERT_TRUE(pos.connect(daemon.port()));
  ASSERT_TRUE(pos.sendRaw(kPayBonus));
  const std::optional<std::string> line = pos.readLine(seconds(20));
  Json::Value reply;
  ASSERT_TRUE(line && JsonParse(*line, reply)) << daemon.error();
  EXPECT_EQ(reply["TVL"]["PayBonus"]["err"], "0") << *line;
  EXPECT_EQ(Query(journal, "SELECT ID FROM ALL_OPERATIONS"),
            (std::vector<Row>{{"20261211100000#17#3"}}));
}

TEST(JournalFile, NoJournalStopsTheStartUntilMovedAside) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  for (const ForeignJournal& c : ForeignJournals()) {
    SCOPED_TRACE(c.name);
    NorvalenDaemon daemon;
    const std::string path = daemon.journalPath();
    const std::string reason = c.make(path);
    ASSERT_FALSE(reason.empty());
    const std::optional<std::string> before = ReadFile(path);

    daemon.writeConfig(sim.url());
    ASSERT_TRUE(daemon.launch({"-d", "-c", daemon.configPath()}));
    EXPECT_EQ(daemon.process().wait(seconds(15)), ExitStatus::Exited(1)) << daemon.error();
    const std::string line = "ERROR: Ошибка инициализации БД : " + path + " : " + reason + "\n";
    EXPECT_TRUE(Contains(daemon.process().stderrText(), line)) << line << daemon.error();
    EXPECT_FALSE(Contains(daemon.process().stdoutText(), "готов к принятию соединений"));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_FALSE(NameExists(path + "-journal"));

    // What the installer does: the file goes aside, kept for a look, and
    // the next start in the same directory makes a new journal.
    ASSERT_EQ(std::rename(path.c_str(), (path + ".bad").c_str()), 0);
    NorvalenDaemon next;
    Json::Value sameDirectory(Json::objectValue);
    sameDirectory["DbPath"] = daemon.dir().path();
    ASSERT_TRUE(next.start(sim.url(), sameDirectory)) << next.error();
    ExpectPaymentJournalled(next, path);
    EXPECT_TRUE(next.stop()) << next.error();
    EXPECT_EQ(ReadFile(path + ".bad"), before);
  }
}

TEST(JournalFile, AnEmptyFileBecomesTheJournal) {
  TavrelSim sim;
  ASSERT_TRUE(sim.start()) << sim.error();
  NorvalenDaemon daemon;
  ASSERT_FALSE(daemon.dir().writeFile("tavrel.db3", "").empty());
  ASSERT_TRUE(daemon.start(sim.url())) << daemon.error();
  EXPECT_EQ(Query(daemon.journalPath(), "SELECT BatchID FROM BatchCount"),
            (std::vector<Row>{{"1"}}));
  ExpectPaymentJournalled(daemon, daemon.journalPath());
}

}  // namespace
