/*
 * Turns a markdown document of examples into scenarios for tests. A line-based Parser tracks which
 * fenced block it is in: a "setup" block opens a new scenario and fills in its name, centre,
 * answers and daemon configuration, and each later "pos" block adds transcript steps to the latest
 * scenario. Problems are collected as "line N: ..." texts in the document's errors and do not stop
 * the parse. Send and reply texts go through ExpandRepeats before they are stored.
 */
#include "support/doc_examples.h"

#include <cstdlib>
#include <sstream>

#include "util/json_value.h"

namespace {

const char kOpen[] = "\xE2\x9F\xA8";   // ⟨
const char kClose[] = "\xE2\x9F\xA9";  // ⟩
const char kTimes[] = "\xC3\x97";      // ×
const char kSend[] = "\xE2\x86\x92 ";  // "→ "
const char kReply[] = "\xE2\x86\x90 ";  // "← "
const char kBody[] = "\xE2\x87\x92 ";  // "⇒ "
const char kFence[] = "```";
const char kCentreAnswer[] = "[centre answers: ";
const char kConnection[] = "[connection ";
const char kTimeCheck[] = "[at ";
// Upper bound on one group's repeat count, which keeps a single group from asking for any number
// of copies.
const long kMaxRepeat = 10000000;

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string after(const std::string& text, const char* prefix) {
  return text.substr(std::char_traits<char>::length(prefix));
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Splits on runs of any whitespace, so "a  b" gives two words and blank text gives none.
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The steps that are one fixed line each.
const struct {
  const char* line;
  ExampleStep::Kind kind;
} kFixedSteps[] = {
    {"[journal locked]", ExampleStep::kJournalLock},
    {"[journal unlocked]", ExampleStep::kJournalUnlock},
    {"[daemon restarted]", ExampleStep::kRestart},
    {"[daemon paused]", ExampleStep::kPause},
    {"[daemon resumed]", ExampleStep::kResume},
    {"[connection closed]", ExampleStep::kCloseConnection},
    {"[clock started]", ExampleStep::kClockStart},
};

// The kind of a fixed step `line`; null when it is none.
const ExampleStep::Kind* fixedStep(const std::string& line) {
  for (const auto& fixed : kFixedSteps) {
    // Matches the whole line exactly, without trimming, so a line with leading spaces is not a
    // fixed step.
    if (line == fixed.line) return &fixed.kind;
  }
  return nullptr;
}

// Reads the document line by line; one object per parse.
class Parser {
 public:
  explicit Parser(ExampleDocument* doc) : doc_(doc) {}

  void parse(const std::string& markdown) {
    std::istringstream in(markdown);
    std::string line;
    while (std::getline(in, line)) {
      ++number_;
      // Drops the CR that CRLF documents leave, so fence and step comparisons see the same text
      // for either line ending.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (block_ == kNone) {
        openBlock(line);
      } else if (trimmed(line) == kFence) {
        closeBlock();
      } else if (block_ == kSetup) {
        setupLine(line);
      } else if (block_ == kTranscript) {
        stepLine(line);
      }
    }
    // blockLine_ is the line where the unclosed block opened, and that is the line reported.
    if (block_ != kNone) error(blockLine_, "fenced block not closed");
    if (doc_->scenarios.empty()) error(0, "no setup block: the document has no examples");
  }

 private:
  enum Block { kNone, kSetup, kTranscript, kOther };

  void error(int line, const std::string& why) {
    doc_->errors.push_back("line " + std::to_string(line) + ": " + why);
  }

  void openBlock(const std::string& line) {
    const std::string text = trimmed(line);
    if (!startsWith(text, kFence)) return;
    const std::string label = trimmed(after(text, kFence));
    blockLine_ = number_;
    if (label == "setup") {
      block_ = kSetup;
      // The scenario is created at its opening fence, so setup lines can write into
      // scenarios.back(). Its daemon config is an empty object even when no daemon line follows.
      doc_->scenarios.emplace_back();
      doc_->scenarios.back().line = number_;
      doc_->scenarios.back().daemonConfig = Json::Value(Json::objectValue);
    } else if (label == "pos") {
      block_ = kTranscript;
      // The block is still read as a transcript; add drops its steps while no scenario exists.
      if (doc_->scenarios.empty()) error(number_, "a transcript before any setup block");
    } else {
      block_ = kOther;
      error(number_, "a fenced block labelled \"" + label +
                         "\": examples are \"setup\" and \"pos\" blocks only");
    }
  }

  void closeBlock() {
    if (block_ == kSetup) {
      const ExampleScenario& s = doc_->scenarios.back();
      if (s.name.empty()) error(blockLine_, "setup without \"scenario:\"");
      if (!s.centreListens && !s.answers.empty()) error(blockLine_, "answers for a centre that is none");
      if (!haveCentre_) error(blockLine_, "setup without \"centre:\"");
      // Compares the scenario just closed with the earlier ones only, so each repeated name is
      // reported once, at its later block.
      for (std::size_t i = 0; i + 1 < doc_->scenarios.size(); ++i) {
        if (doc_->scenarios[i].name == s.name) error(blockLine_, "scenario \"" + s.name + "\" twice");
      }
      haveCentre_ = false;
    }
    block_ = kNone;
  }

  void setupLine(const std::string& raw) {
    const std::string line = trimmed(raw);
    if (line.empty()) return;
    ExampleScenario& s = doc_->scenarios.back();
    const std::size_t colon = line.find(':');
    // A line without a colon is taken whole as the key with an empty value: "scenario" alone sets
    // an empty name, which is reported when the block closes.
    const std::string key = colon == std::string::npos ? line : line.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : trimmed(line.substr(colon + 1));
    if (key == "scenario") {
      s.name = value;
    } else if (key == "centre") {
      const std::vector<std::string> parts = words(value);
      // Any non-empty centre line counts as given, even one reported as unknown, so closeBlock
      // does not also report the centre as missing.
      haveCentre_ = !parts.empty();
      if (parts.empty()) {
        error(number_, "centre: what?");
      } else if (parts[0] == "none") {
        s.centreListens = false;
      } else if (parts[0] == "tavrel-sim") {
        s.centreArgs.assign(parts.begin() + 1, parts.end());
      } else {
        error(number_, "centre is \"tavrel-sim ...\" or \"none ...\"");
      }
    } else if (key == "answers") {
      Json::Value parsed;
      if (!JsonParse(value, parsed)) error(number_, "answers: not JSON");
      // The text is kept as written even when it does not parse; the error is recorded alongside
      // it.
      s.answers = value;
    } else if (key == "daemon") {
      Json::Value parsed;
      if (!JsonParse(value, parsed) || !parsed.isObject()) {
        error(number_, "daemon: not a JSON object");
      } else {
        // A daemon line that is not an object leaves the config as it was; a later valid line
        // replaces an earlier one whole.
        s.daemonConfig = parsed;
      }
    } else {
      error(number_, "unknown setup line \"" + line + "\"");
    }
  }

  void add(ExampleStep::Kind kind, const std::string& text) {
    ExampleStep step;
    step.kind = kind;
    step.text = text;
    step.line = number_;
    // Steps of a transcript before any setup are dropped; the error for that was recorded when the
    // block opened.
    if (!doc_->scenarios.empty()) doc_->scenarios.back().steps.push_back(step);
  }

  // A "→" or "←" text with its repeats expanded.
  void addExpanded(ExampleStep::Kind kind, const std::string& text) {
    std::string expanded, why;
    if (!ExpandRepeats(text, &expanded, &why)) {
      error(number_, why);
      return;
    }
    add(kind, expanded);
  }

  void stepLine(const std::string& line) {
    if (trimmed(line).empty() || startsWith(line, "#")) return;
    if (startsWith(line, kSend)) {
      addExpanded(ExampleStep::kSend, after(line, kSend));
    } else if (startsWith(line, kReply)) {
      const std::string text = after(line, kReply);
      if (text == "[closed]") {
        add(ExampleStep::kClosed, "");
      } else if (text == "[nothing]") {
        add(ExampleStep::kNoReply, "");
      } else {
        addExpanded(ExampleStep::kReply, text);
      }
    } else if (startsWith(line, kBody)) {
      const std::string text = after(line, kBody);
      add(text == "[nothing]" ? ExampleStep::kNoBody : ExampleStep::kBody, text);
    } else if (const ExampleStep::Kind* kind = fixedStep(line)) {
      add(*kind, "");
    } else if (startsWith(line, kTimeCheck) && line.back() == ']') {
      timeCheckLine(after(line, kTimeCheck));
    } else if (startsWith(line, kCentreAnswer) && line.back() == ']') {
      const std::string json = after(line, kCentreAnswer);
      add(ExampleStep::kCentreAnswer, json.substr(0, json.size() - 1));
    } else if (startsWith(line, kConnection) && line.back() == ']') {
      // atoi reads the leading digits, so "[connection 2]" gives 2; text that is not a number
      // gives 0, which is rejected below.
      const int n = std::atoi(after(line, kConnection).c_str());
      if (n < 1) {
        error(number_, "connection numbers begin at 1");
        return;
      }
      add(ExampleStep::kConnection, "");
      if (!doc_->scenarios.empty()) doc_->scenarios.back().steps.back().connection = n;
    } else {
      error(number_, "not a transcript step: \"" + line + "\"");
    }
  }

  // "A to B s]": a window of the stopwatch.
  void timeCheckLine(const std::string& rest) {
    const std::vector<std::string> parts = words(rest);
    double from = 0, to = 0;
    // Exactly four words are needed: "[at 0.5 to 2 s]" gives from 0.5 and to 2.
    if (parts.size() != 4 || parts[1] != "to" || parts[3] != "s]" || !decimal(parts[0], &from) ||
        !decimal(parts[2], &to) || from > to) {
      error(number_, "a time check is \"[at A to B s]\" with decimal numbers A <= B");
      return;
    }
    add(ExampleStep::kTimeCheck, "");
    if (doc_->scenarios.empty()) return;
    doc_->scenarios.back().steps.back().fromSeconds = from;
    doc_->scenarios.back().steps.back().toSeconds = to;
  }

  static bool decimal(const std::string& text, double* value) {
    // Only digits and dots pass, so signs, exponents and spaces fail; strtod must then use up the
    // whole text, so "1.2.3" fails.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0';
  }

  ExampleDocument* doc_;
  Block block_ = kNone;
  int number_ = 0;
  int blockLine_ = 0;
  bool haveCentre_ = false;
};

}  // namespace

// Copies the text up to each ⟨. The part of the group before its last × is then written N times,
// with each # replaced by the copy's index counted from 1, and copying resumes after the matching
// ⟩. "a⟨x#,×3⟩b" gives "ax1,x2,x3,b".
bool ExpandRepeats(const std::string& text, std::string* expanded, std::string* error) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    if (open == std::string::npos) break;
    out.append(text, at, open - at);
    const std::size_t inner = open + std::char_traits<char>::length(kOpen);
    // The first ⟩ after the ⟨ closes the group, so groups do not nest.
    const std::size_t close = text.find(kClose, inner);
    if (close == std::string::npos) {
      *error = "a repeat \xE2\x9F\xA8 without its \xE2\x9F\xA9";
      return false;
    }
    const std::string body = text.substr(inner, close - inner);
    const std::size_t times = body.rfind(kTimes);
    if (times == std::string::npos) {
      *error = "a repeat without \xC3\x97N";
      return false;
    }
    const std::string part = body.substr(0, times);
    const std::string count = body.substr(times + std::char_traits<char>::length(kTimes));
    char* end = nullptr;
    const long n = std::strtol(count.c_str(), &end, 10);
    // strtol must use up the whole count. An empty count, trailing text or n outside 1 to
    // kMaxRepeat is rejected, and *expanded is left alone on any error.
    if (count.empty() || *end != '\0' || n < 1 || n > kMaxRepeat) {
      *error = "a repeat count \"" + count + "\" that is no whole number from 1 to 10000000";
      return false;
    }
    for (long i = 1; i <= n; ++i) {
      std::string copy = part;
      const std::string index = std::to_string(i);
      for (std::size_t hash = copy.find('#'); hash != std::string::npos;
           hash = copy.find('#', hash + index.size())) {
        copy.replace(hash, 1, index);
      }
      out += copy;
    }
    at = close + std::char_traits<char>::length(kClose);
  }
  out.append(text, at, std::string::npos);
  *expanded = std::move(out);
  return true;
}

ExampleDocument ParseExamples(const std::string& markdown) {
  ExampleDocument doc;
  Parser(&doc).parse(markdown);
  return doc;
}
