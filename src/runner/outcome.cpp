/*
 * Builds the Outcome values and merges them across attempts. Coded makes a refusal from a code and
 * a text, NoLink is the state before any answer, Later lays a later round over the earlier one
 * field by field, and PutOutcome writes the final value as the reply object.
 */
#include "runner/outcome.h"

#include <utility>

#include "base/reply_codes.h"
#include "util/convert.h"

namespace {

// What the later outcome does not say, the earlier one's stays.
template <typename T>
void keep_earlier(std::optional<T>& later, const std::optional<T>& earlier) {
  // Only an unset field takes the earlier value, so a later field that is set wins even when it is
  // an empty string.
  if (!later) later = earlier;
}

}  // namespace

Outcome Outcome::Coded(int result, const std::string& text) {
  Outcome outcome;
  outcome.result = result;
  outcome.err = n2str(result);
  outcome.errMsg = text;
  return outcome;
}

Outcome Outcome::NoLink() { return Coded(RC_NO_LINK, kNoLinkText); }

Outcome Outcome::Later(Outcome later, const Outcome& earlier) {
  keep_earlier(later.err, earlier.err);
  keep_earlier(later.errMsg, earlier.errMsg);
  keep_earlier(later.errInfo, earlier.errInfo);
  keep_earlier(later.infoMsg, earlier.infoMsg);
  keep_earlier(later.offline, earlier.offline);
  // Members merge by name. For example, earlier {MemberStatus "00", Status "A"} with later
  // {Balance} gives all three, and a name both hold keeps the later value.
  for (const std::string& name : earlier.members.getMemberNames()) {
    if (!later.members.isMember(name)) later.members[name] = earlier.members[name];
  }
  return later;
}

void PutOutcome(Outcome&& outcome, Json::Value& slot) {
  Json::Value reply(Json::objectValue);
  if (outcome.err) reply["err"] = *outcome.err;
  if (outcome.errMsg) reply["errMsg"] = *outcome.errMsg;
  if (outcome.errInfo) reply["errInfo"] = *outcome.errInfo;
  if (outcome.infoMsg) reply["InfoMsg"] = *outcome.infoMsg;
  // An unset offline and false both leave "Offline" out.
  if (outcome.offline.value_or(false)) reply["Offline"] = "1";
  for (const std::string& name : outcome.members.getMemberNames()) {
    // The members go in after the fixed fields, so a member named like "err" overwrites that
    // field.
    reply[name] = std::move(outcome.members[name]);
  }
  slot = std::move(reply);
}
