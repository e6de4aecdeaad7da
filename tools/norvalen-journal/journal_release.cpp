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

std::vector<std::string> ReleaseCommand(const LocationRequest& location, const std::string& id,
                                        const DaemonAddress& daemon) {
  std::string tool = "norvalen-journal";
  if (!location.dbFile.empty()) tool += " --db " + ShellWord(location.dbFile);
  if (location.configGiven) tool += " --config " + ShellWord(location.configFile);
  std::string pos = "release " + ShellWord(id) + " | norvalen-pos";
  if (!daemon.host.empty()) pos += " -H " + ShellWord(daemon.host);
  if (daemon.port != kPosDefaultPort) pos += " -p " + std::to_string(daemon.port);
  if (!daemon.rooted) {
    pos += " -r ''";
  } else if (daemon.root != kPosDefaultRoot) {
    pos += " -r " + ShellWord(daemon.root);
  }
  const std::string whole = kIndent + tool + " " + pos;
  if (TextWidth(whole) <= kTerminalColumns) return {whole};
  return {kIndent + tool + " \\", kIndent + std::string(kIndent) + pos};
}

}  // namespace journal
