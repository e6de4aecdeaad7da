// The command line of norvalen-pos: its options, its help text and what can
// be wrong with it.
#ifndef NORVALEN_POS_COMMAND_LINE_H_
#define NORVALEN_POS_COMMAND_LINE_H_

#include <string>
#include <vector>

// The text of -h: synopsis, options and exit statuses.
extern const char kUsageText[];

struct Options {
  std::string host = "localhost";
  unsigned short port = 54122;
  std::string file;  // empty: not given
  int timeoutMs = 30000;  // -t; with --check, for the whole check
  std::string root = "TVL";
  std::vector<std::string> requests;
  bool check = false;  // --check
  // -j: the status file in which the daemon publishes its journal's health
  // (service/journal_watch.h); --check only.
  std::string healthFile;
};

// What is wrong with a command line. Told in English on standard error in
// the tool's usual use, and in Russian on the status line with --check,
// where a monitoring agent shows it to the support engineer.
struct UsageProblem {
  enum Kind {
    kNone,
    kUnknownOption,    // `subject`: the option as given
    kMissingArgument,  // `subject`: the option
    kBadPort,          // `subject`: the value
    kBadTimeout,       // `subject`: the value
    kRequestsAndFile,
    kNoFileName,
    kCheckWithRequests,
    kHealthFileWithoutCheck,
  };
  Kind kind = kNone;
  std::string subject;

  // One line without the program's name, in English, then in Russian.
  std::string english() const;
  std::string russian() const;

  // The usage text follows an option that the tool does not know, as it
  // always has.
  bool showsUsage() const { return kind == kUnknownOption || kind == kMissingArgument; }
};

enum ParseResult {
  kParsedRun,    // go on with `options`
  kParsedHelp,   // -h: print kUsageText, exit 0
  kParsedWrong,  // `problem` says what is wrong
};

// Reads the whole command line into `options`. The first problem is kept in
// `problem` and the options after it are still read, so that --check
// anywhere among them decides how the problem is told. -h before any
// problem wins. The first argument that is not an option ends the options:
// it and all after it are requests.
ParseResult ReadCommandLine(int argc, char** argv, Options* options, UsageProblem* problem);

#endif  // NORVALEN_POS_COMMAND_LINE_H_
