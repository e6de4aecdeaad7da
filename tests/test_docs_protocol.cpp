// docs/protocol.md is the POS protocol reference, and its examples are the
// part a POS programmer copies. They are kept true here: every transcript
// in it is carried out against the real daemon and tavrel-sim, reply for
// reply and centre body for centre body, so a change of the program that
// the document does not follow fails, naming the document line.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/doc_examples.h"
#include "support/example_runner.h"
#include "support/tempdir.h"

namespace {

// The same name serves as the path read under NORVALEN_SOURCE_DIR and as the prefix of every
// reported problem, in the form "docs/protocol.md:<line>: ...".
const char kDocName[] = "docs/protocol.md";

// The scenarios of the document, each carried out by a test of its own
// below. A scenario added to the document needs its test here, so that
// none is left unrun.
const char* const kScenarios[] = {
    "framing", "envelope", "root-check-off", "connect", "cardinfo", "paybonus", "payreturn",
    "settle",  "codes",    "single-attempt", "pending", "journal",  "no-centre", "repeat",
    "cheque-numbers", "one-at-a-time", "reply-time", "no-reply", "restart", "shared-state",
};

// The document is read and parsed once, on the first call, through a function-local static, and
// every test shares that result.
const ExampleDocument& Doc() {
  static const ExampleDocument doc = [] {
    std::optional<std::string> text = ReadFile(std::string(NORVALEN_SOURCE_DIR) + "/" + kDocName);
    // An unreadable file yields a document with no scenarios and one error, so each scenario test
    // stops at its first assertion while EveryExampleIsReadableAndHasItsTest reports the cause.
    if (!text) {
      ExampleDocument missing;
      missing.errors.push_back(std::string(kDocName) + " cannot be read");
      return missing;
    }
    return ParseExamples(*text);
  }();
  return doc;
}

// Linear search by name; the first scenario of that name wins and nullptr means none. The pointer
// stays valid because the document it points into is static.
const ExampleScenario* FindScenario(const std::string& name) {
  for (const ExampleScenario& s : Doc().scenarios) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The document must parse without errors and hold the named scenario. Each problem RunScenario
// returns then becomes a separate failure, so a scenario with three drifted lines reports all
// three.
void ExpectScenarioHolds(const char* name) {
  ASSERT_TRUE(Doc().errors.empty()) << "the document's examples cannot be read; see EveryExampleIsReadable";
  const ExampleScenario* scenario = FindScenario(name);
  ASSERT_NE(scenario, nullptr) << kDocName << " has no scenario \"" << name << "\"";
  // EXPECT rather than ASSERT, so an empty scenario is reported and still run, and RunScenario's
  // own problems are not hidden behind it.
  EXPECT_FALSE(scenario->steps.empty()) << "scenario \"" << name << "\" shows nothing";
  for (const std::string& problem : RunScenario(*scenario, kDocName)) ADD_FAILURE() << problem;
}

// Scenario names are checked both ways against kScenarios: a scenario in the document with no test
// fails, and so does a listed name the document lacks. Both sides are sets, so a repeated name
// counts once.
TEST(ProtocolDoc, EveryExampleIsReadableAndHasItsTest) {
  for (const std::string& error : Doc().errors) ADD_FAILURE() << kDocName << ": " << error;
  std::set<std::string> inDoc;
  for (const ExampleScenario& s : Doc().scenarios) inDoc.insert(s.name);
  const std::set<std::string> tested(std::begin(kScenarios), std::end(kScenarios));
  for (const std::string& name : inDoc) {
    EXPECT_EQ(tested.count(name), 1u) << "scenario \"" << name << "\" of " << kDocName
                                      << " is run by no test";
  }
  for (const std::string& name : tested) {
    EXPECT_EQ(inDoc.count(name), 1u) << "no scenario \"" << name << "\" in " << kDocName;
  }
}

// One test per scenario, so a failure names its scenario. Each name here must also appear in
// kScenarios for the check above to pass.
TEST(ProtocolDoc, Framing) { ExpectScenarioHolds("framing"); }
TEST(ProtocolDoc, Envelope) { ExpectScenarioHolds("envelope"); }
TEST(ProtocolDoc, RootCheckOff) { ExpectScenarioHolds("root-check-off"); }
TEST(ProtocolDoc, Connect) { ExpectScenarioHolds("connect"); }
TEST(ProtocolDoc, CardInfo) { ExpectScenarioHolds("cardinfo"); }
TEST(ProtocolDoc, PayBonus) { ExpectScenarioHolds("paybonus"); }
TEST(ProtocolDoc, PayReturn) { ExpectScenarioHolds("payreturn"); }
TEST(ProtocolDoc, CommitAndUndo) { ExpectScenarioHolds("settle"); }
TEST(ProtocolDoc, Codes) { ExpectScenarioHolds("codes"); }
TEST(ProtocolDoc, CodesOfASingleAttempt) { ExpectScenarioHolds("single-attempt"); }
TEST(ProtocolDoc, PendingPayment) { ExpectScenarioHolds("pending"); }
TEST(ProtocolDoc, JournalRefusal) { ExpectScenarioHolds("journal"); }
TEST(ProtocolDoc, NoCentre) { ExpectScenarioHolds("no-centre"); }
TEST(ProtocolDoc, RepeatedPayment) { ExpectScenarioHolds("repeat"); }
TEST(ProtocolDoc, ChequeNumbers) { ExpectScenarioHolds("cheque-numbers"); }
TEST(ProtocolDoc, OneRequestAtATime) { ExpectScenarioHolds("one-at-a-time"); }
TEST(ProtocolDoc, ReplyTime) { ExpectScenarioHolds("reply-time"); }
TEST(ProtocolDoc, NoReply) { ExpectScenarioHolds("no-reply"); }
TEST(ProtocolDoc, Restart) { ExpectScenarioHolds("restart"); }
TEST(ProtocolDoc, SharedState) { ExpectScenarioHolds("shared-state"); }

// The comparison can fail: one character changed in a reply and in a
// centre body of a real scenario is reported, at exactly those lines.
TEST(ProtocolDoc, ADriftedExampleIsReported) {
  ASSERT_TRUE(Doc().errors.empty());
  const ExampleScenario* original = FindScenario("connect");
  ASSERT_NE(original, nullptr);
  // Works on a copy, so the shared static document stays intact for the other tests.
  ExampleScenario drifted = *original;
  // Zero means "not yet found". Only the first reply and the first centre body are altered, which
  // is why exactly two problems are expected.
  int replyLine = 0, bodyLine = 0;
  for (ExampleStep& step : drifted.steps) {
    if (step.kind == ExampleStep::kReply && replyLine == 0) {
      // find lands on the opening quote of "0", and +1 moves to the digit itself, turning
      // "err":"0" into "err":"1".
      step.text[step.text.find("\"0\"") + 1] = '1';  // "err":"0" becomes "err":"1"
      replyLine = step.line;
    } else if (step.kind == ExampleStep::kBody && bodyLine == 0) {
      // The body's last character is replaced, which is enough to make it differ from what the
      // centre receives.
      step.text.back() = ']';
      bodyLine = step.line;
    }
  }
  ASSERT_NE(replyLine, 0);
  ASSERT_NE(bodyLine, 0);

  const std::vector<std::string> problems = RunScenario(drifted, kDocName);
  // Problems come in step order: the reply's first, then the body's. rfind(prefix, 0) == 0 tests
  // that the text starts with the prefix.
  ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
  const std::string at = std::string(kDocName) + ":";
  EXPECT_EQ(problems[0].rfind(at + std::to_string(replyLine) + ": the reply differs", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind(at + std::to_string(bodyLine) + ": the centre body differs", 0), 0u) << problems[1];
}

// A time check can fail too: the format error of the one-at-a-time
// scenario comes after the quiet second, so a window that ends before it
// is reported at the line of the check.
TEST(ProtocolDoc, AStepOutsideItsTimeIsReported) {
  ASSERT_TRUE(Doc().errors.empty());
  const ExampleScenario* original = FindScenario("one-at-a-time");
  ASSERT_NE(original, nullptr);
  ExampleScenario early = *original;
  // Only the first time check of the scenario is changed.
  const auto check = std::find_if(early.steps.begin(), early.steps.end(),
                                  [](const ExampleStep& step) { return step.kind == ExampleStep::kTimeCheck; });
  ASSERT_NE(check, early.steps.end());
  check->fromSeconds = 0;
  check->toSeconds = 0.5;
  // Steps after the check are dropped, so the narrowed window is the only possible problem.
  // Erasing after the check does not invalidate it, which lets check->line be read below.
  early.steps.erase(check + 1, early.steps.end());

  const std::vector<std::string> problems = RunScenario(early, kDocName);
  ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
  const std::string at = std::string(kDocName) + ":" + std::to_string(check->line) + ": ";
  EXPECT_EQ(problems[0].rfind(at + "the step before ended at ", 0), 0u) << problems[0];
}

// The notation itself, on a small document: every kind of step, and the
// mistakes that must not let an example pass unchecked.
TEST(DocExamples, ReadsEveryStepAndRefusesWhatItCannotRun) {
  // Every step kind appears once, in the order listed in kinds below, followed by a second setup
  // block whose centre does not listen.
  const ExampleDocument doc = ParseExamples(
      "Text.\n"
      "```setup\n"
      "scenario: one\n"
      "centre: tavrel-sim --cards examples/cards.json\n"
      "answers: {\"root\":\"Commit\",\"drop\":true}\n"
      "daemon: {\"Terminal\": \"T1\"}\n"
      "```\n"
      "```pos\n"
      "# a remark\n"
      "\xE2\x86\x92 {\"a\":\"\xE2\x9F\xA8x#,\xC3\x97" "3\xE2\x9F\xA9\"}\n"
      "\xE2\x86\x90 {\"b\":1}\n"
      "\xE2\x86\x90 [closed]\n"
      "\xE2\x86\x90 [nothing]\n"
      "\xE2\x87\x92 {\"c\":2}\n"
      "\xE2\x87\x92 [nothing]\n"
      "[connection 2]\n"
      "[journal locked]\n"
      "[journal unlocked]\n"
      "[centre answers: {\"root\":\"*\"}]\n"
      "[daemon restarted]\n"
      "[daemon paused]\n"
      "[daemon resumed]\n"
      "[connection closed]\n"
      "[clock started]\n"
      "[at 0.5 to 12 s]\n"
      "```\n"
      "```setup\n"
      "scenario: two\n"
      "centre: none (nothing listens)\n"
      "```\n");
  ASSERT_TRUE(doc.errors.empty()) << ::testing::PrintToString(doc.errors);
  ASSERT_EQ(doc.scenarios.size(), 2u);
  const ExampleScenario& one = doc.scenarios[0];
  EXPECT_EQ(one.name, "one");
  EXPECT_EQ(one.line, 2);
  EXPECT_TRUE(one.centreListens);
  // The centre's arguments are the words after "tavrel-sim", split at spaces.
  EXPECT_EQ(one.centreArgs, (std::vector<std::string>{"--cards", "examples/cards.json"}));
  EXPECT_EQ(one.answers, "{\"root\":\"Commit\",\"drop\":true}");
  EXPECT_EQ(one.daemonConfig["Terminal"].asString(), "T1");
  const std::vector<ExampleStep::Kind> kinds = {
      ExampleStep::kSend,       ExampleStep::kReply,       ExampleStep::kClosed,
      ExampleStep::kNoReply,    ExampleStep::kBody,        ExampleStep::kNoBody,
      ExampleStep::kConnection, ExampleStep::kJournalLock, ExampleStep::kJournalUnlock,
      ExampleStep::kCentreAnswer, ExampleStep::kRestart, ExampleStep::kPause,
      ExampleStep::kResume, ExampleStep::kCloseConnection, ExampleStep::kClockStart,
      ExampleStep::kTimeCheck,
  };
  ASSERT_EQ(one.steps.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(one.steps[i].kind, kinds[i]) << "step " << i;
  // The repeat expands "x#," three times with # replaced by 1, 2 and 3, which gives "x1,x2,x3,".
  EXPECT_EQ(one.steps[0].text, "{\"a\":\"x1,x2,x3,\"}");
  EXPECT_EQ(one.steps[0].line, 10);
  EXPECT_EQ(one.steps[4].text, "{\"c\":2}");
  EXPECT_EQ(one.steps[6].connection, 2);
  // The text of the centre-answers step is what follows "centre answers: " inside the brackets.
  EXPECT_EQ(one.steps[9].text, "{\"root\":\"*\"}");
  // The bounds "0.5 to 12 s" are read as fractional seconds.
  EXPECT_EQ(one.steps[15].fromSeconds, 0.5);
  EXPECT_EQ(one.steps[15].toSeconds, 12.0);
  // "none" as the centre means no centre listens for that scenario.
  EXPECT_FALSE(doc.scenarios[1].centreListens);

  struct Broken {
    const char* markdown;
    const char* error;  // the start of the one error expected
  } broken[] = {
      {"```pos\n\xE2\x86\x92 {}\n```\n```setup\nscenario: a\ncentre: tavrel-sim\n```\n",
       "line 1: a transcript before any setup block"},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```json\n{}\n```\n",
       "line 5: a fenced block labelled \"json\""},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n-> {}\n```\n", "line 6: not a transcript step"},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n"
       "\xE2\x86\x92 \xE2\x9F\xA8x\xC3\x97" "0\xE2\x9F\xA9\n```\n",
       "line 6: a repeat count \"0\""},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n\xE2\x86\x92 \xE2\x9F\xA8x\n```\n",
       "line 6: a repeat \xE2\x9F\xA8 without"},
      {"```setup\nscenario: a\ncentre: tavrel-sim\ndaemon: [1]\n```\n", "line 4: daemon: not a JSON object"},
      {"```setup\nscenario: a\ncentre: elsewhere\n```\n", "line 3: centre is"},
      {"```setup\nscenario: a\n```\n", "line 1: setup without \"centre:\""},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n\xE2\x86\x90 {}\n",
       "line 5: fenced block not closed"},
      {"Prose only.\n", "line 0: no setup block"},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n[at 3 to 2 s]\n```\n",
       "line 6: a time check is"},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n[at 1 to 2]\n```\n",
       "line 6: a time check is"},
      {"```setup\nscenario: a\ncentre: tavrel-sim\n```\n```pos\n[at -1 to 2 s]\n```\n",
       "line 6: a time check is"},
  };
  for (const Broken& b : broken) {
    const ExampleDocument bad = ParseExamples(b.markdown);
    // A second error would mean one mistake is reported twice, or that parsing went on after a
    // fault.
    ASSERT_EQ(bad.errors.size(), 1u) << b.markdown << ::testing::PrintToString(bad.errors);
    EXPECT_EQ(bad.errors[0].rfind(b.error, 0), 0u) << bad.errors[0];
  }
}

}  // namespace
