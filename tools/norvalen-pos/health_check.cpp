/*
 * Carries out norvalen-pos --check. It connects to the daemon, sends one Connect request and reads
 * one reply line, turning any failure on the way into a CRITICAL verdict. A reply judged OK or
 * WARNING is then joined with the journal's health from the status file. The steady-clock deadline
 * set at the start bounds the read, and the same deadline is handed on to that second step.
 */
#include "health_check.h"

#include <chrono>
#include <cstdio>

#include <json/json.h>

#include "journal_verdict.h"
#include "pos_link.h"
#include "util/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;

// The daemon's reply to one Connect is a few hundred bytes; a peer that
// sends more than this without a line end is something else.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

std::string connect_request(const std::string& root) {
  Json::Value request(Json::objectValue);
  // With an empty root the Connect member stands at the top level as {"Connect":{}}; with the
  // default root the request is {"TVL":{"Connect":{}}}.
  Json::Value& block = root.empty() ? request : request[root];
  block = Json::Value(Json::objectValue);
  block["Connect"] = Json::Value(Json::objectValue);
  std::string text = JsonOut(request, false);
  // Any trailing line feed from JsonOut is dropped, so the request text ends with its closing
  // brace.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string seconds_text(int milliseconds) {
  char text[32];
  // %g leaves out needless zeros: 30000 ms shows as "30" and 1500 ms as "1.5".
  std::snprintf(text, sizeof(text), "%g", milliseconds / 1000.0);
  return text;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

CheckVerdict critical(std::string text) {
  CheckVerdict verdict;
  verdict.state = kCheckCritical;
  verdict.text = std::move(text);
  return verdict;
}

}  // namespace

CheckVerdict RunHealthCheck(const CheckTarget& target) {
  const std::string where = target.host + ":" + std::to_string(target.port);
  // This is wall-clock time for JoinJournalVerdict. The deadline and the round trip use the steady
  // clock instead, so a change of the system clock cannot stretch them.
  const long long startedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + std::chrono::milliseconds(target.timeoutMs);

  PosLink link;
  std::string error;
  std::string cause;
  if (link.open(target.host, target.port, target.timeoutMs, &error, &cause) != 0) {
    return critical("нет соединения с демоном на " + where + ": " + cause);
  }
  if (!link.send(connect_request(target.root), &error)) {
    return critical("демон на " + where + " оборвал соединение: " + error);
  }
  std::string line;
  // The open above was given the whole limit, while the read gets only what is left of the
  // deadline counted from started.
  switch (link.readLine(remaining_ms(deadline), &line, kMaxReplyBytes)) {
    case PosLink::kLine:
      break;
    case PosLink::kTimedOut:
      return critical("демон на " + where + " не ответил за " + seconds_text(target.timeoutMs) +
                      " с");
    case PosLink::kClosed:
      return critical("демон на " + where + " закрыл соединение, не ответив");
    case PosLink::kTooLong:
      return critical("на " + where + " отвечает не демон norvalen: больше " +
                      std::to_string(kMaxReplyBytes) + " байт без конца строки");
  }
  // The round trip is measured from before the connect, so it includes opening the connection.
  const std::chrono::duration<double, std::milli> rtt = Clock::now() - started;
  CheckVerdict verdict = JudgeConnectReply(line, target.root, where, rtt.count());
  // UNKNOWN and CRITICAL replies are final; the journal is read only when the daemon actually
  // answered the check.
  if (verdict.state != kCheckOk && verdict.state != kCheckWarning) return verdict;
  return JoinJournalVerdict(std::move(verdict),
                            target.healthFile.empty() ? DefaultHealthFile() : target.healthFile,
                            startedMs, deadline);
}
