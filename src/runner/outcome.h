// Outcome: what an operation has to tell the POS, as a value. The frame's
// steps each return one (an early refusal, a round's answer or failure, a
// journal refusal), and PutOutcome alone turns the last into the reply
// slot of the command word.
//
// A later round of the attempts does not start from nothing: what it says
// replaces what the earlier rounds said, and what it does not say stays
// (Later). So a payment whose first round found no link and whose second got
// an answer still carries the first round's "MemberStatus" and "Status".
#ifndef NORVALEN_RUNNER_OUTCOME_H_
#define NORVALEN_RUNNER_OUTCOME_H_

#include <optional>
#include <string>

#include <json/json.h>

struct Outcome {
  int result = 0;                      // the operation's return code
  std::optional<std::string> err;      // "err": the result's digits, or the centre's code
  std::optional<std::string> errMsg;   // "errMsg"
  std::optional<std::string> errInfo;  // "errInfo"
  std::optional<std::string> infoMsg;  // "InfoMsg": the centre's message
  std::optional<bool> offline;         // true: "Offline" "1"; false: no "Offline"
  Json::Value members{Json::objectValue};  // the command's own members

  // `result` with "err" its digits and "errMsg" `text`.
  static Outcome Coded(int result, const std::string& text);
  // Where every operation starts: -1, "Отсутствует соединение".
  static Outcome NoLink();

  // `later` told after `earlier`: the later result, and each member the
  // later one says in place of the earlier one's.
  static Outcome Later(Outcome later, const Outcome& earlier);
};

// Replaces `slot` with the reply the outcome tells; the outcome's members
// move into it.
void PutOutcome(Outcome&& outcome, Json::Value& slot);

#endif  // NORVALEN_RUNNER_OUTCOME_H_
