// The README's demo command (scripts/run), run as a new user would from a
// copy of the tree: it brings up the simulator's card store and the daemon,
// serves the whole cash-register flow, refuses taken ports, and stops with
// Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/json_text.h"
#include "support/proc.h"
#include "support/sqlite_query.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"

namespace {

using std::chrono::seconds;

// The demo's own files in a fresh directory, so that its ./var/ is the
// test's.
class DemoTree {
 public:
  // Copies just the three files the script uses into a fresh TempDir; an unreadable source file
  // fails the EXPECT and is written empty, so the test goes on.
  DemoTree() {
    const std::string src = NORVALEN_SOURCE_DIR;
    for (const char* file : {"scripts/run", "examples/tavrel.conf", "examples/cards.json"}) {
      std::optional<std::string> text = ReadFile(src + "/" + file);
      EXPECT_TRUE(text) << file;
      dir.writeFile(file, text.value_or(""));
    }
    // writeFile is given text only, so the mode is set here; 0755 lets /usr/bin/env exec the
    // copied script.
    EXPECT_EQ(::chmod(dir.file("scripts/run").c_str(), 0755), 0);
  }
  // `env` before the script, as NAME=value words; `args` after it.
  bool start(Process& demo, const std::vector<std::string>& env,
             const std::vector<std::string>& args = {}) {
    // env applies NAME=value words in order, so a caller's words placed after NORVALEN_BIN_DIR can
    // override it.
    std::vector<std::string> words = {"NORVALEN_BIN_DIR=" + binDir()};
    words.insert(words.end(), env.begin(), env.end());
    words.push_back(dir.file("scripts/run"));
    words.insert(words.end(), args.begin(), args.end());
    return demo.start("/usr/bin/env", words);
  }
  static std::string binDir() {
    // Directory part of NORVALEN_BIN: /b/src/norvalen gives /b/src; with no '/' rfind returns npos
    // and substr keeps the whole path.
    std::string bin = NORVALEN_BIN;
    return bin.substr(0, bin.rfind('/'));
  }
  TempDir dir;
};

std::string pos(int port, const std::string& request) {
  // A non-zero exit or a timeout is only an EXPECT failure; whatever standard output came is still
  // returned for parsing.
  ProcessResult r = RunProcess(NORVALEN_POS_BIN, {"-p", std::to_string(port), request}, seconds(20));
  EXPECT_EQ(r.status, ExitStatus::Exited(0)) << request << "\n" << r.err;
  return r.out;
}

TEST(Demo, ServesTheCashRegisterFlowAndStopsOnCtrlC) {
  DemoTree tree;
  const int simPort = FindFreeTcpPort();
  const int posPort = FindFreeTcpPort();
  Process demo;
  ASSERT_TRUE(tree.start(demo, {"SIM_PORT=" + std::to_string(simPort), "POS_PORT=" + std::to_string(posPort)}));
  // The banner is the only readiness signal; on timeout both streams are printed so the script's
  // own complaint shows.
  ASSERT_TRUE(demo.waitForStdout("The demo is up", seconds(30))) << demo.stdoutText() << demo.stderrText();
  EXPECT_NE(demo.stdoutText().find("norvalen-pos -p " + std::to_string(posPort)), std::string::npos);

  // Card 7001 comes from the copied examples/cards.json; Bonus arrives as text and is turned into
  // a number with stod.
  Json::Value card = ParseJson(pos(posPort, R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})"));
  EXPECT_EQ(card["TVL"]["CardInfo"]["err"], "0") << card;
  const double before = std::stod(card["TVL"]["CardInfo"]["Bonus"].asString());
  const char* const flow[][2] = {
      {"PayBonus", R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],"Transact":{"ID":"17","DateTime":"20261211100000","Location":"12"}}}})"},
      {"Commit", R"({"TVL":{"Commit":{}}})"},
      {"PayReturn", R"({"TVL":{"PayReturn":{"CardNum":"7001","CheckNum":"18","Check":[{"art":"1","price":"95","base_price":"100","cnt":"1"}],"Transact":{"ID":"18","DateTime":"20261211110000","Location":"12"},"OrigTransact":{"ID":"17"}}}})"},
      {"Undo", R"({"TVL":{"Undo":{}}})"},
  };
  // Each step is its own client call, and its reply must hold err "0" under the step's request
  // name.
  for (const auto& step : flow) {
    Json::Value reply = ParseJson(pos(posPort, step[1]));
    EXPECT_EQ(reply["TVL"][step[0]]["err"], "0") << step[0] << ": " << reply;
  }
  card = ParseJson(pos(posPort, R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})"));
  EXPECT_LT(std::stod(card["TVL"]["CardInfo"]["Bonus"].asString()), before)
      << "the committed write-off is spent: " << card;
  // Not the standard port: the demo's state is its own.
  EXPECT_TRUE(ReadFile(tree.dir.file("var/demo-" + std::to_string(posPort) + "/db/tavrel.db3")));
  // State lives under var/demo-<POS_PORT>/ of the copy: the journal must exist there and the
  // banner must name that directory.
  EXPECT_NE(demo.stdoutText().find("state in var/demo-" + std::to_string(posPort) + "/"),
            std::string::npos);

  // SIGINT is what Ctrl-C sends; the script must then exit 0 within 15 seconds.
  ASSERT_TRUE(demo.kill(SIGINT));
  EXPECT_EQ(demo.wait(seconds(15)), ExitStatus::Exited(0)) << demo.stderrText();
  TcpClient probe;
  // A refused connect on each port within 200 ms shows that neither the daemon nor the simulator
  // outlived the script.
  EXPECT_FALSE(probe.connect(posPort, std::chrono::milliseconds(200))) << "the daemon is gone";
  TcpClient simProbe;
  EXPECT_FALSE(simProbe.connect(simPort, std::chrono::milliseconds(200))) << "the simulator is gone";
}

// The bonus balance of card 7001 as a demo on `posPort` reports it.
double Balance(int posPort) {
  // The reply's err is not checked: without Bonus, asString gives empty text and stod throws,
  // which fails the test.
  Json::Value card = ParseJson(pos(posPort, R"({"TVL":{"CardInfo":{"CardNum":"7001"}}})"));
  return std::stod(card["TVL"]["CardInfo"]["Bonus"].asString());
}

// Spends 10 points of card 7001 on a demo on `posPort`.
void Spend(int posPort) {
  // The same PayBonus on check 17 and Commit as the first test, each as its own client call; only
  // pos()'s exit check applies to the replies.
  for (const char* request : {R"({"TVL":{"PayBonus":{"CardNum":"7001","CheckNum":"17","Check":[{"art":"1","price":"95","base_price":"100","cnt":"2"}],"Transact":{"ID":"17","DateTime":"20261211100000","Location":"12"}}}})",
                              R"({"TVL":{"Commit":{}}})"}) {
    pos(posPort, request);
  }
}

TEST(Demo, EachDemoKeepsItsOwnStateAndResetStartsFromTheShippedCards) {
  DemoTree tree;
  // Ports are picked once and reused by all three runs, since state is kept per POS_PORT: demo A
  // must return on posA to find its own journal.
  const int simA = FindFreeTcpPort(), posA = FindFreeTcpPort();
  const int simB = FindFreeTcpPort(), posB = FindFreeTcpPort();
  // A failing ASSERT in a lambda returns only from the lambda, so the test body goes on after a
  // failed start.
  auto run = [&](Process& demo, int sim, int posPort, const std::vector<std::string>& args) {
    ASSERT_TRUE(tree.start(demo, {"SIM_PORT=" + std::to_string(sim), "POS_PORT=" + std::to_string(posPort)},
                           args));
    ASSERT_TRUE(demo.waitForStdout("The demo is up", seconds(30))) << demo.stdoutText() << demo.stderrText();
  };
  auto stop = [](Process& demo) {
    ASSERT_TRUE(demo.kill(SIGINT));
    EXPECT_EQ(demo.wait(seconds(15)), ExitStatus::Exited(0)) << demo.stderrText();
  };
  double shipped = 0;
  {
    Process a, b;
    run(a, simA, posA, {});
    run(b, simB, posB, {});
    shipped = Balance(posA);
    Spend(posA);
    EXPECT_EQ(Balance(posA), shipped - 10);
    EXPECT_EQ(Balance(posB), shipped) << "the second demo's cards are its own";
    stop(a);
    stop(b);
  }
  {
    Process a;
    // Without --reset the run reuses var/demo-<posA>/, so the 10 spent points stay spent.
    run(a, simA, posA, {});
    EXPECT_EQ(Balance(posA), shipped - 10) << "a demo goes on where it stopped";
    stop(a);
  }
  {
    Process a;
    run(a, simA, posA, {"--reset"});
    EXPECT_EQ(Balance(posA), shipped) << "--reset starts from the shipped cards";
    stop(a);
  }
  EXPECT_EQ(Query(tree.dir.file("var/demo-" + std::to_string(posA) + "/db/tavrel.db3"),
                  "select count(*) from ALL_OPERATIONS")[0][0],
            "0") << "and from an empty journal";
}

TEST(Demo, RefusesAPortThatIsTaken) {
  // Binding a zeroed sockaddr_in with port 0 lets the kernel pick a free loopback port, which
  // getsockname reads back; the listener stays open through both runs.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int taken = ntohs(addr.sin_port);

  // Each variable in turn gets the taken port while the other gets a free one, so the refusal is
  // tied to the named variable.
  for (const char* which : {"SIM_PORT", "POS_PORT"}) {
    SCOPED_TRACE(which);
    DemoTree tree;
    Process demo;
    const int other = FindFreeTcpPort();
    // which[0] tells the names apart: SIM_PORT pairs with a free POS_PORT and the other way round.
    std::vector<std::string> env = {std::string(which) + "=" + std::to_string(taken),
                                    std::string(which[0] == 'S' ? "POS_PORT" : "SIM_PORT") + "=" +
                                        std::to_string(other)};
    ASSERT_TRUE(tree.start(demo, env));
    // No banner is waited for: the script must give up by itself with status 1 within 15 seconds.
    EXPECT_EQ(demo.wait(seconds(15)), ExitStatus::Exited(1));
    EXPECT_NE(demo.stderrText().find("port " + std::to_string(taken) + " is already in use"),
              std::string::npos)
        << demo.stderrText();
  }
  ::close(listener);
}

}  // namespace
