// The worked examples of a markdown document, read so that a test can run
// them against the real programs (docs/protocol.md keeps its examples this
// way).
//
// A scenario begins with a fenced block labelled "setup":
//
//   scenario: <name>
//   centre: tavrel-sim [options]        (or "none ...": nothing listens)
//   answers: <JSON>                     (optional: tavrel-sim --script)
//   daemon: <JSON object>               (optional: configuration keys)
//
// and holds every fenced block labelled "pos" up to the next setup block.
// A pos block is a transcript, one step a line:
//
//   → TEXT                  the POS sends TEXT in one write, no line end
//   ← TEXT                  the next reply line is exactly TEXT
//   ← [closed]              the daemon closes the connection, sending nothing
//   ← [nothing]             no reply comes (within half a second)
//   ⇒ TEXT                  the next centre body since the last "→" is TEXT
//   ⇒ [nothing]             the centre got nothing since the last "→"
//   [connection N]          the following steps use POS connection N
//   [journal locked]        another program holds the journal's write lock
//   [journal unlocked]      ... and lets it go
//   [daemon restarted]      the daemon is stopped (SIGTERM) and started
//                           again; every POS connection is closed
//   [daemon paused]         the daemon is stopped by SIGSTOP ...
//   [daemon resumed]        ... and goes on (SIGCONT)
//   [connection closed]     the POS closes its current connection; its next
//                           step on that number opens a new one
//   [clock started]         the stopwatch of the scenario starts at 0
//   [at A to B s]           the step before ended between A and B seconds
//                           on the stopwatch (decimal numbers, A <= B)
//   [centre answers: JSON]  tavrel-sim is given this scripted answer
//   # text                  a remark for the reader
//
// In "→" and "←" text, ⟨TEXT×N⟩ stands for N copies of TEXT, with each "#"
// in TEXT replaced by the copy's number (1 to N).
//
// Fenced blocks with any other label, steps that are not of these forms,
// and transcripts before the first setup block are errors: an example the
// test cannot read must not pass unchecked.
#ifndef NORVALEN_TESTS_SUPPORT_DOC_EXAMPLES_H_
#define NORVALEN_TESTS_SUPPORT_DOC_EXAMPLES_H_

#include <string>
#include <vector>

#include <json/json.h>

struct ExampleStep {
  enum Kind {
    kSend,
    kReply,
    kClosed,
    kNoReply,
    kBody,
    kNoBody,
    kConnection,
    kJournalLock,
    kJournalUnlock,
    kRestart,  // the daemon stopped (SIGTERM) and started again; connections closed
    kPause,    // SIGSTOP to the daemon
    kResume,   // SIGCONT to the daemon
    kCloseConnection,
    kClockStart,
    kTimeCheck,
    kCentreAnswer,
  };
  Kind kind = kSend;
  std::string text;  // kSend, kReply (repeats expanded), kBody, kCentreAnswer
  int connection = 1;  // kConnection
  double fromSeconds = 0;  // kTimeCheck: the window on the stopwatch
  double toSeconds = 0;
  int line = 0;        // 1-based line in the document
};

struct ExampleScenario {
  std::string name;
  int line = 0;                        // of the setup block
  bool centreListens = true;           // false for "centre: none"
  std::vector<std::string> centreArgs; // tavrel-sim options, as written
  std::string answers;                 // the script, or ""
  Json::Value daemonConfig;            // an object, possibly empty
  std::vector<ExampleStep> steps;
};

struct ExampleDocument {
  std::vector<ExampleScenario> scenarios;
  std::vector<std::string> errors;  // "line N: why"
};

ExampleDocument ParseExamples(const std::string& markdown);

// TEXT with every ⟨PART×N⟩ expanded; false, with *error set, when a repeat
// is not closed or its count is not a whole number from 1 to 10000000.
bool ExpandRepeats(const std::string& text, std::string* expanded, std::string* error);

#endif  // NORVALEN_TESTS_SUPPORT_DOC_EXAMPLES_H_
