/*
 * Parses the norvalen-pos command line into Options with getopt_long, checks the port and time-out
 * values, and words each problem in English or Russian. ReadCommandLine keeps only the first
 * problem, through its note lambda, and goes on reading. It checks the combinations of options
 * only once all of them are read. From the ParseResult, Options::check and showsUsage, the caller
 * then picks the wording and whether to print kUsageText.
 */
#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>

#include "util/convert.h"

const char kUsageText[] =
    "Usage: norvalen-pos [-H host] [-p port] [-f file] [-t seconds] [-r root] [request ...]\n"
    "       norvalen-pos --check [-H host] [-p port] [-t seconds] [-r root] [-j file]\n"
    "Sends POS requests to the norvalen daemon and prints its reply lines.\n"
    "\n"
    "  -H host     daemon host (default localhost)\n"
    "  -p port     daemon port (default 54122)\n"
    "  -f file     read requests from file, one per line (\"-\": standard input)\n"
    "  -t seconds  how long to wait for each reply line (default 30)\n"
    "  -r root     root member of the requests (default TVL; '' when the commands\n"
    "              stand at the top level of the request)\n"
    "  -h          show this help\n"
    "  --check     health check for monitoring: asks the daemon for its connection\n"
    "              to the processing centre and prints one status line, e.g.\n"
    "              \"NORVALEN OK - процессинг на связи |rtt=3.2ms\"; -t then limits\n"
    "              the whole check; it also reads the journal's health that the\n"
    "              daemon publishes\n"
    "  -j file     with --check: that status file (default\n"
    "              /var/opt/norvalen/run/journal-health)\n"
    "\n"
    "Requests come from the arguments, else from the file, else from standard\n"
    "input; blank lines are skipped. After each request the tool waits for one\n"
    "reply line per command before \"End\" (one line for a request the daemon\n"
    "cannot read). After a request with \"End\" the next request, if any, goes\n"
    "over a new connection.\n"
    "\n"
    "Exit status: 0 done, 1 usage error, 2 cannot connect, 3 no reply in time,\n"
    "4 connection lost before all replies arrived.\n"
    "With --check: 0 OK (the centre online), 1 WARNING (the daemon answers, the\n"
    "centre is offline or refusing; the journal's file system nearly full, or\n"
    "operations without a reply in the journal), 2 CRITICAL (no answer from the\n"
    "daemon within the time limit, or its journal refuses payments), 3 UNKNOWN\n"
    "(bad usage, the daemon refused the request, the status file unreadable).\n";

std::string UsageProblem::english() const {
  switch (kind) {
    case kUnknownOption: return "unknown option " + subject;
    case kMissingArgument: return "option " + subject + " needs a value";
    case kBadPort: return "bad port: " + subject;
    case kBadTimeout: return "bad time-out: " + subject;
    case kRequestsAndFile: return "give requests either as arguments or with -f, not both";
    case kNoFileName: return "-f needs a file name";
    case kCheckWithRequests: return "--check takes no requests and no -f";
    case kHealthFileWithoutCheck: return "-j is for --check only";
    case kNone: break;
  }
  return "";
}

std::string UsageProblem::russian() const {
  switch (kind) {
    case kUnknownOption: return "неизвестный ключ " + subject;
    case kMissingArgument: return "ключу " + subject + " нужно значение";
    // The Russian texts for bad values also give the allowed range, which the English ones do not.
    case kBadPort: return "неверный порт «" + subject + "» (нужно число от 1 до 65535)";
    case kBadTimeout:
      return "неверный предел времени «" + subject + "» (нужно число секунд больше 0, до 86400)";
    case kRequestsAndFile:
    case kNoFileName:
    case kCheckWithRequests: return "--check не принимает ни запросов, ни ключа -f";
    case kHealthFileWithoutCheck: return "ключ -j только для --check";
    case kNone: break;
  }
  return "";
}

namespace {

bool parse_port(const std::string& text, unsigned short* port) {
  int value = 0;
  unsigned int end = 0;
  // The whole text must be taken by the conversion, so "80x" is refused. The bounds also make the
  // cast to unsigned short lossless.
  if (_stoi(text, &value, &end, 10) != 0 || end != text.size() || value < 1 || value > 65535) {
    return false;
  }
  *port = static_cast<unsigned short>(value);
  return true;
}

bool parse_timeout(const std::string& text, int* timeoutMs) {
  double seconds = 0;
  unsigned int end = 0;
  // isfinite is needed because a NaN passes both comparisons after it. The upper bound of 86400
  // seconds keeps the milliseconds well inside int.
  if (_stod(text, &seconds, &end) != 0 || end != text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 86400) {
    return false;
  }
  *timeoutMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
  return true;
}

}  // namespace

ParseResult ReadCommandLine(int argc, char** argv, Options* options, UsageProblem* problem) {
  // This value lies outside the range of any short option letter, so getopt_long cannot mistake it
  // for one.
  enum { kCheckOption = 1000 };
  static const option kLongOptions[] = {
      {"check", no_argument, nullptr, kCheckOption},
      {nullptr, 0, nullptr, 0},
  };
  // Only the first problem is kept; any later one is dropped, so the message names the first thing
  // that went wrong.
  auto note = [problem](UsageProblem::Kind kind, const std::string& subject) {
    if (problem->kind == UsageProblem::kNone) *problem = UsageProblem{kind, subject};
  };
  int option;
  bool fileGiven = false;
  bool healthFileGiven = false;
  ::opterr = 0;  // the tool words its own messages
  // "+": the first request ends the options, whatever it holds; ":": a
  // missing value is told apart from an unknown option.
  while ((option = ::getopt_long(argc, argv, "+:H:p:f:t:r:j:h", kLongOptions, nullptr)) != -1) {
    switch (option) {
      case 'H':
        options->host = optarg;
        break;
      case 'p':
        if (!parse_port(optarg, &options->port)) note(UsageProblem::kBadPort, optarg);
        break;
      case 'f':
        options->file = optarg;
        fileGiven = true;
        break;
      case 't':
        // The time-out is written only on success, so a bad -t leaves the earlier value in place.
        // A later good -t replaces it, but the noted problem stays.
        if (!parse_timeout(optarg, &options->timeoutMs)) note(UsageProblem::kBadTimeout, optarg);
        break;
      case 'r':
        options->root = optarg;
        break;
      case 'j':
        options->healthFile = optarg;
        healthFileGiven = true;
        break;
      case kCheckOption:
        options->check = true;
        break;
      case 'h':
        // Returns at once, so options after -h are not read, and a later --check or problem there
        // is never seen.
        if (problem->kind == UsageProblem::kNone) return kParsedHelp;
        break;
      case ':':
        // With the leading ':', getopt_long returns ':' for a missing value and leaves that
        // option's letter in optopt.
        note(UsageProblem::kMissingArgument, std::string("-") + static_cast<char>(::optopt));
        break;
      default:
        // "--check=value" still asks for the check: its problem is told as
        // the check tells problems.
        if (::optopt == kCheckOption) options->check = true;
        // A short option is named by its letter; a long one (also
        // "--check=value") as it was given.
        note(UsageProblem::kUnknownOption, ::optopt > 0 && ::optopt < 128
                                               ? std::string("-") + static_cast<char>(::optopt)
                                               : std::string(argv[::optind - 1]));
        break;
    }
  }
  // optind is the first argument that getopt_long did not take as an option; because of the "+",
  // every argument from here on is a request.
  for (int i = optind; i < argc; ++i) options->requests.emplace_back(argv[i]);
  if (options->check && (fileGiven || !options->requests.empty())) {
    // This is checked before the other combinations, so that with --check the kept problem is the
    // one that the check's Russian text describes.
    note(UsageProblem::kCheckWithRequests, "");
  }
  if (healthFileGiven && !options->check) note(UsageProblem::kHealthFileWithoutCheck, "");
  // This and the next check matter only for an ordinary run, since with --check any -f or requests
  // have already been noted above.
  if (fileGiven && !options->requests.empty()) note(UsageProblem::kRequestsAndFile, "");
  if (fileGiven && options->file.empty()) note(UsageProblem::kNoFileName, "");
  return problem->kind == UsageProblem::kNone ? kParsedRun : kParsedWrong;
}

