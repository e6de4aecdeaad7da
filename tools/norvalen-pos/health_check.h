// The health check for monitoring (`norvalen-pos --check`): asks the daemon
// for its connection to the processing centre, as the POS program does at
// the start of a shift, and judges the answer.
#ifndef NORVALEN_POS_HEALTH_CHECK_H_
#define NORVALEN_POS_HEALTH_CHECK_H_

#include <string>

#include "check_verdict.h"

struct CheckTarget {
  std::string host;
  unsigned short port = 0;
  int timeoutMs = 0;  // for the whole check: connecting, sending, the reply
  std::string root;   // root member of the request; "" for none
  std::string healthFile;  // the journal's status file; "" for DefaultHealthFile()
};

// Connects, sends {"<root>":{"Connect":{}}}, waits for the reply line and
// closes the connection. CRITICAL when no connection can be made, the
// daemon closes it or sends nothing whole within the time limit; otherwise
// JudgeConnectReply decides, with the round trip from the connection
// attempt to the reply line. When the daemon carried the Connect out (OK or
// WARNING), the journal's verdict is joined to it (journal_verdict.h).
CheckVerdict RunHealthCheck(const CheckTarget& target);

#endif  // NORVALEN_POS_HEALTH_CHECK_H_
