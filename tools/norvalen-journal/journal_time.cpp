/*
 * Turns the tool's date arguments, the current day and the journal's own columns into 14-digit
 * local-time stamps, and turns stamps back into readable text. Every stamp that ParseDateArgument
 * or RowStamp gives out has passed ValidStamp, so stamps can be compared as texts.
 */
#include "journal_time.h"

#include <cctype>
#include <ctime>

#include "journal_row.h"
#include "util/datetime.h"

namespace journal {

namespace {

constexpr std::size_t kStampDigits = 14;

bool AllDigits(const std::string& text) {
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
  }
  return !text.empty();
}

// True for 14 digits that name a real date and time of day.
bool ValidStamp(const std::string& stamp) {
  // The digit check comes first, so the parser only ever sees 14 digits. The comparison with its
  // own rendering then refuses any stamp that it does not print back unchanged.
  if (stamp.size() != kStampDigits || !AllDigits(stamp)) return false;
  const _datetime::dateTime parsed(stamp);
  return parsed.valid() && parsed.get_datetime_str() == stamp;
}

// `text` has the digits of `pattern` ('9') and its separators at the same
// places; the digits are appended to `digits`.
bool MatchDigits(const std::string& text, const char* pattern, std::string* digits) {
  std::size_t i = 0;
  for (; pattern[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (pattern[i] == '9') {
      if (!std::isdigit(c)) return false;
      digits->push_back(static_cast<char>(c));
    } else if (text[i] != pattern[i]) {
      return false;
    }
  }
  return i == text.size();
}

}  // namespace

bool ParseDateArgument(const std::string& text, DayEdge edge, std::string* stamp) {
  std::string digits;
  if (MatchDigits(text, "9999-99-99", &digits)) {
    digits += edge == DayEdge::kStart ? "000000" : "235959";
  } else {
    // On a miss MatchDigits may already have appended some digits, so they are cleared before the
    // second pattern is tried. For example, "2024-05-01" with kEnd gives "20240501235959".
    digits.clear();
    if (!MatchDigits(text, "9999-99-99 99:99:99", &digits)) return false;
  }
  if (!ValidStamp(digits)) return false;
  *stamp = digits;
  return true;
}

std::string DaysAgoStamp(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  localtime_r(&now, &day);
  // A day outside the month is normalised by mktime. For 3 days before 2 March, tm_mday becomes
  // -1, and mktime turns that into 27 February of a non-leap year.
  day.tm_mday -= days;
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  std::mktime(&day);  // carries the days over into months and years
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d000000", &day);
  return std::string(text, n);
}

std::string RowStamp(int operType, const std::string& id, const std::string& dateTime) {
  const bool settles = operType == storage::OPER_COMMIT || operType == storage::OPER_UNDO;
  // An ID shorter than 14 characters gives a shorter candidate, and ValidStamp refuses it.
  const std::string candidate = settles ? id.substr(0, kStampDigits) : dateTime;
  return ValidStamp(candidate) ? candidate : std::string();
}

std::string ShownStamp(const std::string& stamp) {
  if (stamp.size() != kStampDigits) return std::string();
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
         stamp.substr(8, 2) + ":" + stamp.substr(10, 2) + ":" + stamp.substr(12, 2);
}

}  // namespace journal
