#include "check_verdict.h"

#include <cstdio>

#include <json/json.h>

#include "util/convert.h"
#include "util/json_value.h"

namespace {

constexpr char kService[] = "NORVALEN";
constexpr char kConnectCommand[] = "Connect";
// A text taken from a reply (the centre's message, say) is cut to this many
// bytes, so that one long message does not crowd the others out of the line.
constexpr std::size_t kQuotedTextBytes = 240;
// The whole text of the line: well inside what every agent keeps of a check
// program's output.
constexpr std::size_t kLineTextBytes = 1024;
constexpr char kCutMark[] = "…";

const char* state_word(CheckState state) {
  switch (state) {
    case kCheckOk: return "OK";
    case kCheckWarning: return "WARNING";
    case kCheckCritical: return "CRITICAL";
    case kCheckUnknown: break;
  }
  return "UNKNOWN";
}

// `text` made fit for the status line (see StatusLine), at most `maxBytes`
// long plus the cut mark, never cut inside a character.
std::string printable(const std::string& text, std::size_t maxBytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::string piece;
    if (*p < 0x80) {
      const char c = static_cast<char>(*p);
      piece = (*p < 0x20 || *p == 0x7f) ? " " : (c == '|' ? "/" : std::string(1, c));
      ++p;
    } else {
      std::size_t skip = 1;
      const std::size_t length = utf8Sequence(p, end, &skip);
      if (length > 0) {
        piece.assign(reinterpret_cast<const char*>(p), length);
        p += length;
      } else {
        piece = "?";
        p += skip > 0 ? skip : 1;
      }
    }
    if (out.size() + piece.size() > maxBytes) {
      out += kCutMark;
      break;
    }
    out += piece;
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string quoted(const std::string& text) { return printable(text, kQuotedTextBytes); }

// The string member `name` of `object`, or "" (also for another kind).
std::string text_of(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

// "<errMsg>" with " (<errInfo>)" when there is one.
std::string message_of(const Json::Value& slot) {
  std::string message = quoted(text_of(slot, "errMsg"));
  const std::string info = quoted(text_of(slot, "errInfo"));
  if (message.empty()) message = "без пояснения";
  if (!info.empty()) message += " (" + info + ")";
  return message;
}

CheckVerdict make_verdict(CheckState state, std::string text, double rttMs) {
  CheckVerdict result;
  result.state = state;
  result.text = std::move(text);
  result.rttMs = rttMs;
  return result;
}

// The member `name` of `value` when `value` is an object holding an object
// there; else null.
const Json::Value* object_member(const Json::Value& value, const std::string& name) {
  if (!value.isObject() || !value.isMember(name)) return nullptr;
  const Json::Value& member = value[name];
  return member.isObject() ? &member : nullptr;
}

}  // namespace

std::string StatusLine(const CheckVerdict& verdict) {
  std::string line = std::string(kService) + " " + state_word(verdict.state) + " - " +
                     printable(verdict.text, kLineTextBytes);
  if (verdict.rttMs) {
    char rtt[64];
    std::snprintf(rtt, sizeof(rtt), " |rtt=%.1fms", *verdict.rttMs);
    line += rtt;
    for (const std::string& item : verdict.perfdata) line += " " + item;
  }
  return line + "\n";
}

CheckState GraverState(CheckState a, CheckState b) {
  auto rank = [](CheckState state) {
    switch (state) {
      case kCheckOk: return 0;
      case kCheckWarning: return 1;
      case kCheckUnknown: return 2;
      case kCheckCritical: return 3;
    }
    return 2;
  };
  return rank(a) >= rank(b) ? a : b;
}

CheckVerdict JudgeConnectReply(const std::string& line, const std::string& root,
                               const std::string& where, double rttMs) {
  Json::Value reply;
  const bool parsed = JsonParse(line, reply) && reply.isObject();
  const Json::Value* block = !parsed ? nullptr : root.empty() ? &reply : object_member(reply, root);
  const Json::Value* slot = block ? object_member(*block, kConnectCommand) : nullptr;

  if (slot != nullptr && (*slot)["err"].isString()) {
    const std::string err = text_of(*slot, "err");
    const bool offline = text_of(*slot, "Offline") == "1";
    if (err == "0" && !offline) return make_verdict(kCheckOk, "процессинг на связи", rttMs);
    if (err == "0") {
      return make_verdict(kCheckWarning, "процессинг на связи, но отклонил проверку: " + message_of(*slot),
                     rttMs);
    }
    return make_verdict(kCheckWarning,
                   "нет связи с процессингом (err " + quoted(err) + "): " + message_of(*slot),
                   rttMs);
  }

  // No slot for the check: the daemon refused the request as a whole (the
  // ERROR object), or took the root member for an unknown command because
  // its own root check is off.
  const Json::Value* refusal = parsed ? object_member(reply, "ERROR") : nullptr;
  if (refusal == nullptr && block != nullptr && (*block)["err"].isString()) refusal = block;
  if (refusal != nullptr && (*refusal)["err"].isString()) {
    return make_verdict(kCheckUnknown,
                   "демон на " + where + " не принял запрос проверки (err " +
                       quoted(text_of(*refusal, "err")) + "): " + message_of(*refusal) +
                       "; проверьте ключ -r (корень запросов демона)",
                   rttMs);
  }
  return make_verdict(kCheckCritical,
                 "на " + where + " отвечает не демон norvalen: «" + printable(line, 80) + "»",
                 rttMs);
}
