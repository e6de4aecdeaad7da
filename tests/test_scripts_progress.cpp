// scripts/progress, through which scripts/run and scripts/install run their
// long steps: on a terminal (a real pseudo-terminal, made by script(1)) the
// step's name, and below it one line that follows the build's progress; in a log, silence; a failing step
// shows everything it said, wherever its output goes.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/proc.h"

namespace {

using std::chrono::seconds;

const std::string kProgress = std::string(NORVALEN_SOURCE_DIR) + "/scripts/progress";

// A build as make shows it: two progress lines around a line of its own,
// then `status`.
std::string FakeBuild(int status) {
  return "echo '[ 10%] Building CXX object a.o'; echo 'a.cpp:1: note'; sleep 0.2; "
         "echo '[100%] Linking CXX executable norvalen'; exit " + std::to_string(status);
}

// Runs scripts/progress with the label "build" on `build`; on a terminal
// of 60 columns when `terminal`, with its standard output a pipe otherwise.
ProcessResult Progress(const std::string& build, bool terminal) {
  const std::string command = kProgress + " build sh -c \"" + build + "\"";
  if (!terminal) return RunProcess("/bin/sh", {"-c", command}, seconds(30));
  // script(1) runs the command on a new pseudo-terminal and copies what it
  // shows to its own standard output.
  return RunProcess("/usr/bin/script", {"-qfec", "stty cols 60; " + command, "/dev/null"},
                    seconds(30));
}

// `shown` with the seconds of "done in N s" as 0: a step may end either
// side of a second's turn.
std::string WithoutSeconds(std::string shown) {
  const std::string done = "done in ";
  const size_t at = shown.find(done);
  if (at == std::string::npos) return shown;
  const size_t from = at + done.size();
  const size_t to = shown.find_first_not_of("0123456789", from);
  return shown.replace(from, to - from, "0");
}

struct Case {
  const char* what;
  bool terminal;
  int status;
  std::string out;  // what the terminal or the pipe shows
  std::string err;  // standard error (on a terminal it is the same stream)
};

TEST(ScriptsProgress, ATerminalFollowsTheBuildALogStaysQuietAFailureShowsAll) {
  const std::string kAll = "[ 10%] Building CXX object a.o\na.cpp:1: note\n"
                           "[100%] Linking CXX executable norvalen\n";
  const std::string kShown = "build\r\n\r\x1b[K  [ 10%] Building CXX object a.o"
                             "\r\x1b[K  [100%] Linking CXX executable norvalen\r\x1b[K";
  // The terminal turns each "\n" into "\r\n".
  std::string kAllOnTerminal;
  for (char c : kAll) kAllOnTerminal += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<Case> cases = {
      {"a terminal", true, 0, kShown + "  done in 0 s\r\n", ""},
      {"a log", false, 0, "", ""},
      {"a failure on a terminal", true, 2,
       kShown + kAllOnTerminal + "build: failed (exit status 2)\r\n", ""},
      {"a failure in a log", false, 2, "", kAll + "build: failed (exit status 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = Progress(FakeBuild(c.status), c.terminal);
    EXPECT_EQ(r.status, ExitStatus::Exited(c.status)) << r.err;
    EXPECT_EQ(WithoutSeconds(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A progress line longer than the terminal is cut to its width, so that
// "\r" goes back to the start of the one line it takes.
TEST(ScriptsProgress, ALongLineIsCutToTheTerminalsWidth) {
  const std::string longLine = "[ 50%] Building CXX object " + std::string(100, 'x') + ".o";
  ProcessResult r = Progress("echo '" + longLine + "'", true);
  EXPECT_EQ(r.status, ExitStatus::Exited(0)) << r.err;
  const std::string shown = ("  " + longLine).substr(0, 59);
  EXPECT_NE(r.out.find("\r\x1b[K" + shown + "\r\x1b[K"), std::string::npos) << r.out;
}

}  // namespace
