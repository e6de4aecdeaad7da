/*
 * Builds dates, times and combined date-times, checks their ranges and prints them as zero-padded
 * parts. Date and time each validate their own fields and join them with their separator. dateTime
 * parses a digits-only "YYYYMMDD[hhmmss]" text into both, filling missing time digits with zeros.
 * Printed texts come back as a CText that is null for an invalid value or for text of 40 bytes or
 * more. get_cur_evdate_str gives the current local time in the same 14-digit form as
 * get_datetime_str.
 */
#include "util/datetime.h"

#include <cstdio>
#include <ctime>

#include "util/convert.h"

namespace _datetime {

namespace {

// Printed dates and times longer than this are not handed out.
const size_t kMaxShownLength = 40;

// Only a long separator can reach the limit; "-" gives 10 bytes for a date.
CText shown_if_short(const std::string& text) {
  if (text.size() >= kMaxShownLength) return CText();
  return CText(text);
}

// "%02d" pads but never cuts, so 123 prints as three digits.
std::string two_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string four_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", n);
  return buf;
}

}  // namespace

// ---- date ----

date::date() : year_(0), month_(0), day_(0), fmt_(YMD), sep_("-") {}

// Takes day, month, year in that order and checks nothing; valid_date decides later.
date::date(const int& day, const int& month, const int& year)
    : year_(year), month_(month), day_(day), fmt_(YMD), sep_("-") {}

// 20240229 splits into day 29, month 2, year 2024 and is kept. 20230230 fails valid_date and
// leaves the all-zero default, which valid_date refuses because month is 0.
date::date(const long& yyyymmdd) : date() {
  if (yyyymmdd < 101 || yyyymmdd > 29991231) return;
  date candidate(static_cast<int>(yyyymmdd % 100), static_cast<int>(yyyymmdd / 100 % 100),
                 static_cast<int>(yyyymmdd / 10000));
  if (candidate.valid_date()) *this = candidate;
}

bool date::valid_date() const {
  if (year_ < 0 || month_ < 1 || month_ > 12 || day_ < 1 || day_ > 31) return false;
  switch (month_) {
    case 4: case 6: case 9: case 11:
      return day_ <= 30;
    case 2:
      return day_ <= 28 || (day_ == 29 && year_ % 4 == 0);
    default:
      return true;
  }
}

// An invalid date gives a null CText.
CText date::show_date() const {
  if (!valid_date()) return CText();
  const std::string y = four_digits(year_);
  const std::string m = two_digits(month_);
  const std::string d = two_digits(day_);
  const std::string& s = sep_;
  switch (fmt_) {
    case YMD: return shown_if_short(y + s + m + s + d);
    case YDM: return shown_if_short(y + s + d + s + m);
    case MDY: return shown_if_short(m + s + d + s + y);
    case MYD: return shown_if_short(m + s + y + s + d);
    case DMY: return shown_if_short(d + s + m + s + y);
    case DYM: return shown_if_short(d + s + y + s + m);
  }
  return CText();  // a format value outside the enumeration
}

// ---- time ----

time::time() : hour_(0), min_(0), sec_(0), msec_(0), sep_(":") {}

// Out-of-range parts wrap: hour 25 becomes 1 and minute 75 becomes 15. A negative part stays
// negative under C++ %, and valid_time then refuses it.
time::time(const int& hour, const int& minute, const int& second, const int& msec)
    : hour_(hour % 24), min_(minute % 60), sec_(second % 60), msec_(msec), sep_(":") {}

// 90061 seconds reduces to 3661 and gives 01:01:01. A negative count leaves negative parts, which
// valid_time refuses.
time::time(const long& seconds) : time() {
  const long s = seconds % 86400;
  hour_ = static_cast<int>(s / 3600);
  min_ = static_cast<int>(s % 3600 / 60);
  sec_ = static_cast<int>(s % 60);
}

// An out-of-range value is ignored and the previous hour stays; set_min and set_sec do the same.
void time::set_hour(const int& hour) {
  if (hour >= 0 && hour <= 23) hour_ = hour;
}

void time::set_min(const int& minute) {
  if (minute >= 0 && minute <= 59) min_ = minute;
}

void time::set_sec(const int& second) {
  if (second >= 0 && second <= 59) sec_ = second;
}

bool time::valid_time() const {
  return hour_ >= 0 && hour_ <= 23 && min_ >= 0 && min_ <= 59 && sec_ >= 0 && sec_ <= 59;
}

CText time::show_time() const {
  if (!valid_time()) return CText();
  return shown_if_short(two_digits(hour_) + sep_ + two_digits(min_) + sep_ + two_digits(sec_));
}

// ---- dateTime ----

namespace {

// The decimal value of text[pos, pos + len), all digits.
int digits_at(const std::string& text, size_t pos, size_t len) {
  // The text is known to be digits here; if parsing still failed, _stoi leaves value at 0.
  int value = 0;
  _stoi(text.substr(pos, len), &value, nullptr, 10);
  return value;
}

}  // namespace

// Fewer than 8 characters or any non-digit leaves the default. "20240315" pads to
// "20240315000000", which is 2024-03-15 00:00:00. Digits past the fourteenth are ignored, since
// padding never cuts. In "2024031525", hour 25 is refused and stays 0.
dateTime::dateTime(const std::string& text) {
  if (text.size() < 8) return;
  for (char c : text) {
    if (c < '0' || c > '9') return;
  }
  const std::string digits = str_right_fill(text, 14, '0');
  date_.set_year(digits_at(digits, 0, 4));
  date_.set_month(digits_at(digits, 4, 2));
  date_.set_day(digits_at(digits, 6, 2));
  time_.set_hour(digits_at(digits, 8, 2));
  time_.set_min(digits_at(digits, 10, 2));
  time_.set_sec(digits_at(digits, 12, 2));
  // The setters refuse out-of-range parts, so the time is always valid here
  // and only the date can make the value invalid.
  if (!date_.valid_date()) {
    // A failed date goes back to all zeros, so show_date, and through it show_datetime, gives
    // null.
    date_.set_year(0);
    date_.set_month(0);
    date_.set_day(0);
  }
}

// Prints 14 digits for years 0 to 9999, or empty text when the value is not valid.
std::string dateTime::get_datetime_str() const {
  if (!valid()) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", date_.year(), date_.month(),
                date_.day(), time_.hour(), time_.min(), time_.sec());
  return buf;
}

// Null when either part cannot be printed.
CText dateTime::show_datetime(const std::string& sep) const {
  CText d = date_.show_date();
  CText t = time_.show_time();
  if (d.isNull() || t.isNull()) return CText();
  return CText(d.str() + sep + t.str());
}

}  // namespace _datetime

// localtime_r fills the caller's own tm. strftime returns the length written, 14 here, and the
// string is built from that count.
std::string get_cur_evdate_str() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return std::string(buf, n);
}
