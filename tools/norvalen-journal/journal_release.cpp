#include "journal_release.h"

#include <json/json.h>

#include "journal_output.h"
#include "util/json_value.h"

namespace journal {

namespace {

// The indent of a command in the tool's output.
const char kIndent[] = "  ";

// What norvalen-pos assumes without -p and -r (docs/norvalen-pos.md).
constexpr int kPosDefaultPort = 54122;
const char kPosDefaultRoot[] = "TVL";

std::string OneLine(const Json::Value& value) {
  std::string text = JsonOut(value, false);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// `block` inside the daemon's envelope.
Json::Value Enveloped(const Json::Value& block, const DaemonAddress& daemon) {
  if (!daemon.rooted) return block;
  Json::Value request(Json::objectValue);
  request[daemon.root] = block;
  return request;
}

// `text` as one word of the shell: as it is when it holds only characters
// the shell leaves alone, else in single quotes.
std::string ShellWord(const std::string& text) {
  const char kPlain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool ReleaseRequests(const JournalRow& row, const DaemonAddress& daemon,
                     std::vector<std::string>* lines, std::string* why) {
  const char* command = row.operType == storage::OPER_PAYMENT  ? "PayBonus"
                        : row.operType == storage::OPER_RETURN ? "PayReturn"
                                                               : nullptr;
  if (daemon.rooted && daemon.root.empty()) {
    *why = "в конфигурации пуст PmtJsonRootName : демон не примет ни одного запроса";
    return false;
  }
  Json::Value block;
  if (command == nullptr || !row.hasRequest || !JsonParse(row.request, block) ||
      !block.isObject() || !block.isMember(command) || !block[command].isObject()) {
    *why = "в журнале нет запроса списания или возврата, который можно повторить";
    return false;
  }
  // Only the command itself: whatever else the POS sent with it is not
  // what holds the points.
  Json::Value repeat(Json::objectValue);
  repeat[command] = block[command];
  Json::Value undo(Json::objectValue);
  undo["Undo"] = Json::Value(Json::objectValue);
  lines->push_back(OneLine(Enveloped(repeat, daemon)));
  lines->push_back(OneLine(Enveloped(undo, daemon)));
  return true;
}

std::vector<std::string> ReleaseCommand(const std::string& invokedAs,
                                        const LocationRequest& location, const std::string& id,
                                        const DaemonAddress& daemon) {
  // norvalen-pos is installed beside this tool; called by its path, the
  // tool names norvalen-pos by its path too.
  const std::size_t slash = invokedAs.rfind('/');
  const std::string pos =
      slash == std::string::npos ? "norvalen-pos" : invokedAs.substr(0, slash + 1) + "norvalen-pos";

  std::vector<std::string> parts = {ShellWord(invokedAs)};
  if (!location.dbFile.empty()) parts.push_back("--db " + ShellWord(location.dbFile));
  if (location.configGiven) parts.push_back("--config " + ShellWord(location.configFile));
  parts.push_back("release " + ShellWord(id));
  std::string send = "| " + ShellWord(pos);
  if (!daemon.host.empty()) send += " -H " + ShellWord(daemon.host);
  if (daemon.port != kPosDefaultPort) send += " -p " + std::to_string(daemon.port);
  if (!daemon.rooted) {
    send += " -r ''";
  } else if (daemon.root != kPosDefaultRoot) {
    send += " -r " + ShellWord(daemon.root);
  }
  parts.push_back(send);

  // Whole parts to a line; where the next part would take a line past the
  // terminal's width, the line is continued (" \\") and the part begins the
  // next one.
  std::vector<std::string> lines = {kIndent + parts.front()};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string joined = lines.back() + " " + parts[i] + (last ? "" : " \\");
    if (TextWidth(joined) <= kTerminalColumns) {
      lines.back() += " " + parts[i];
    } else {
      lines.back() += " \\";
      lines.push_back(kIndent + std::string(kIndent) + parts[i]);
    }
  }
  return lines;
}

}  // namespace journal
