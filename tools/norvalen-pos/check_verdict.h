// The verdict of `norvalen-pos --check` and its one status line, in the form
// that monitoring agents read from a check program:
//
//   NORVALEN OK - процессинг на связи |rtt=3.2ms pending=0 unsettled=0 ...
//
// The state is the exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
#ifndef NORVALEN_POS_CHECK_VERDICT_H_
#define NORVALEN_POS_CHECK_VERDICT_H_

#include <optional>
#include <string>
#include <vector>

enum CheckState {
  kCheckOk = 0,        // the daemon answered and the centre is online
  kCheckWarning = 1,   // the daemon answered; the centre is offline or refusing
  kCheckCritical = 2,  // the daemon did not answer (in time), or something else did
  kCheckUnknown = 3,   // the check could not be made: bad usage, request refused
};

struct CheckVerdict {
  CheckState state = kCheckUnknown;
  std::string text;             // Russian, for the support engineer
  std::optional<double> rttMs;  // set when a reply line came back
  // Further performance data, each "label=value[;warn;crit;min;max]",
  // after the round trip.
  std::vector<std::string> perfdata;
};

// The graver of two states: OK, WARNING, UNKNOWN, CRITICAL in this order
// (the check could not be made is graver than a warning, and a daemon that
// would refuse payments is graver than anything).
CheckState GraverState(CheckState a, CheckState b);

// "NORVALEN <STATE> - <text>", then " |rtt=<ms>ms" when the round trip is
// known, each further item of performance data after a blank, and a line
// feed. The text is made safe for the line first: control
// characters become blanks, "|" (which would begin the performance data)
// becomes "/", bytes that are not UTF-8 become "?", and it is cut to a length
// that every agent keeps whole.
std::string StatusLine(const CheckVerdict& verdict);

// Judges the daemon's reply line to {"<root>":{"Connect":{}}} (to
// {"Connect":{}} when `root` is empty), which came back after `rttMs`.
// `where` ("host:port") names the daemon in the texts.
CheckVerdict JudgeConnectReply(const std::string& line, const std::string& root,
                               const std::string& where, double rttMs);

#endif  // NORVALEN_POS_CHECK_VERDICT_H_
