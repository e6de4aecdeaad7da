// Requests as POS programs really write them: split across TCP segments,
// several in one segment, oversized, unbalanced, or cut off by a POS that
// goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "service/session.h"
#include "support/daemon_process.h"
#include "support/pos_reply.h"
#include "support/proc_status.h"
#include "support/sim_daemon_pos.h"
#include "support/sim_process.h"
#include "support/tcp_client.h"
#include "support/tempdir.h"
#include "support/wait_until.h"
#include "util/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kConnect = R"({"TVL":{"Connect":{}}})";

class Framing : public SimDaemonPos {
 protected:
  void SetUp() override { startBoth(); }
  // The next reply: "connect" for a Connect slot, "format" for the format
  // error, or what else arrived.
  std::string nextReply(milliseconds wait = seconds(10)) { return ReplyKind(pos.readLine(wait)); }
  void sendPiece(const std::string& piece) {
    ASSERT_TRUE(pos.sendRaw(piece));
    // Long enough for the piece to arrive as a receive of its own.
    std::this_thread::sleep_for(milliseconds(100));
  }
};

TEST_F(Framing, ARequestInSeveralSegmentsIsOneRequest) {
  const std::string request = R"({"TVL": {"Connect": {"note": "a } inside \" a string"}}})";
  for (size_t i = 0; i < request.size(); i += 7) sendPiece(request.substr(i, 7));
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
}

TEST_F(Framing, SeveralRequestsInOneSegmentAreEachAnswered) {
  ASSERT_TRUE(pos.sendRaw(std::string(kConnect) + "\n" + kConnect + "\r\n/* next */" + kConnect));
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
}

TEST_F(Framing, TextThatIsNotJsonIsAnsweredAtOnce) {
  sendPiece("hello");
  EXPECT_EQ(nextReply(), "format");
  // Text after a complete request in the same segment is dropped.
  ASSERT_TRUE(pos.sendRaw(std::string(kConnect) + " trailing words"));
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
}

TEST_F(Framing, AnOversizedRequestIsRefusedOnceAndTheConnectionStaysUsable) {
  std::string big = R"({"TVL": {"Connect": {"pad": ")" + std::string(600000, 'x') + "\"}}}";
  ASSERT_TRUE(pos.sendRaw(big));
  EXPECT_EQ(nextReply(), "format");
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
}

TEST_F(Framing, AnUnfinishedRequestOfAClosingPosGetsNothing) {
  {
    TcpClient gone;
    ASSERT_TRUE(gone.connect(daemon.port()));
    ASSERT_TRUE(gone.sendRaw(R"({"TVL": {"Conn)"));
    gone.close();
  }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(daemon.process().running());
  EXPECT_EQ(sim.stats()["requests"].asInt(), 1);  // the start-up check only
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
}

TEST_F(Framing, AnUnbalancedRequestIsAnsweredAfterAQuietSecondAndTheConnectionGoesOn) {
  const auto start = Clock::now();
  ASSERT_TRUE(pos.sendRaw(R"({"TVL":{"Connect":{}})"));  // one brace short
  EXPECT_EQ(nextReply(seconds(3)), "format");
  EXPECT_LT(Clock::now() - start, milliseconds(2500));
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
  EXPECT_EQ(sim.stats()["requests"].asInt(), 2);  // the start-up check and the good Connect
}

// The POS gives up on a broken request and sends a good one in a segment
// of its own: the broken one gets the format error, the good one is carried
// out, and the connection goes on.
TEST_F(Framing, AGoodRequestAfterAnUnbalancedOneIsCarriedOut) {
  sendPiece(R"({"TVL":{"Connect":{}})");  // one brace short
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(seconds(3)), "format");
  EXPECT_EQ(nextReply(seconds(3)), "connect");
  EXPECT_EQ(sim.stats()["requests"].asInt(), 2);  // the start-up check and the good Connect
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
  EXPECT_EQ(sim.stats()["requests"].asInt(), 3);
  // The log says why the broken one was given up: not the quiet time.
  const std::string log = ReadFile(daemon.process().stdoutPath()).value_or("");
  EXPECT_NE(log.find("(запрос прерван началом следующего)"), std::string::npos) << log;
  EXPECT_EQ(log.find("(запрос не завершён"), std::string::npos) << log;
}

TEST_F(Framing, PausesShorterThanTheQuietTimeDoNotCutARequest) {
  // Five pieces 300 ms apart: longer than the quiet time in all, never
  // that long between two pieces.
  const std::string request = R"({"TVL": {"Connect": {"note": "slow"}}})";
  const std::size_t piece = request.size() / 5 + 1;
  for (std::size_t i = 0; i < request.size(); i += piece) {
    ASSERT_TRUE(pos.sendRaw(request.substr(i, piece)));
    std::this_thread::sleep_for(milliseconds(300));
  }
  EXPECT_EQ(nextReply(), "connect");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
}

TEST_F(Framing, AnOpenCommentPastTheCapIsRefusedOnceAndKeptNowhere) {
  // The daemon's own start-up work first: a Connect answered, and the
  // journal watch's first examination published (its SQLite memory is the
  // daemon's, not the comment's).
  ASSERT_TRUE(pos.sendRaw(kConnect));
  ASSERT_EQ(nextReply(), "connect");
  const std::string status = daemon.dir().file("journal-health");
  ASSERT_TRUE(WaitUntil([&status] { return std::filesystem::exists(status); }, seconds(10)))
      << "the journal watch published nothing";
  const std::optional<long> before = ResidentKb(daemon.process().pid());
  ASSERT_TRUE(before);
  ASSERT_TRUE(pos.sendRaw("/* never closed " + std::string(32 * 1024 * 1024, 'x')));
  EXPECT_EQ(nextReply(), "format");
  // The quiet time ends the comment; nothing more is said about it.
  EXPECT_EQ(nextReply(milliseconds(2000)), "<none>");
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
  const std::optional<long> after = ResidentKb(daemon.process().pid());
  ASSERT_TRUE(after);
  // A comment kept would cost its 32 MB; what the daemon rightly holds (the
  // framer's buffer up to the cap, allocator and sanitizer slack) stays
  // within a few MB, well under a quarter of it.
  EXPECT_LT(*after - *before, 8192) << "kB grown while a 32 MB comment went by";
}

// A block of `words` unknown command words.
std::string unknown_words(int words) {
  std::string request = R"({"TVL":{)";
  for (int i = 0; i < words; ++i) {
    char word[32];
    std::snprintf(word, sizeof(word), "%s\"Word%05d\":{}", i ? "," : "", i);
    request += word;
  }
  return request + "}}";
}

TEST_F(Framing, UpToTheMemberLimitEveryWordIsAnswered) {
  ASSERT_TRUE(pos.sendRaw(unknown_words(kMaxMembers)));
  std::string last;
  for (unsigned i = 0; i < kMaxMembers; ++i) {
    std::optional<std::string> line = pos.readLine(seconds(10));
    ASSERT_TRUE(line) << "reply " << i;
    last = *line;
  }
  Json::Value reply;
  ASSERT_TRUE(JsonParse(last, reply));
  EXPECT_EQ(reply["TVL"].size(), kMaxMembers);
  EXPECT_EQ(reply["TVL"]["Word00000"]["err"], "-2");
  EXPECT_EQ(nextReply(milliseconds(300)), "<none>");
}

TEST_F(Framing, ARequestOfMoreWordsThanAPosSendsIsRefusedOnceAndRunsNothing) {
  for (int words : {static_cast<int>(kMaxMembers) + 1, 3000}) {
    ASSERT_TRUE(pos.sendRaw(unknown_words(words)));
    EXPECT_EQ(nextReply(), "format") << words;
    EXPECT_EQ(nextReply(milliseconds(300)), "<none>") << words;
  }
  // A refused block with a real command in it runs nothing either.
  std::string mixed = unknown_words(kMaxMembers);
  mixed.insert(mixed.size() - 2, R"(,"Connect":{})");
  ASSERT_TRUE(pos.sendRaw(mixed));
  EXPECT_EQ(nextReply(), "format");
  EXPECT_EQ(sim.stats()["requests"].asInt(), 1);  // the start-up check only
  // The log holds the request lines, not thousands of growing replies.
  std::error_code error;
  const auto logSize = std::filesystem::file_size(daemon.process().stdoutPath(), error);
  ASSERT_FALSE(error);
  EXPECT_LT(logSize, 256u * 1024);
  ASSERT_TRUE(pos.sendRaw(kConnect));
  EXPECT_EQ(nextReply(), "connect");
}

}  // namespace
