// Times of the journal as the tool reads and shows them.
//
// The journal keeps times as 14 digits of local time, YYYYMMDDhhmmss: a
// payment or return by its cheque's DateTime, a commit or undo by the moment
// it was asked for, which is the start of its ID. Such stamps compare as
// texts, so every bound below is a stamp too.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_TIME_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_TIME_H_

#include <string>

namespace journal {

// What a date without a time of day stands for: the first or the last
// second of that day.
enum class DayEdge { kStart, kEnd };

// Reads "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss" (a date that exists, a time
// of day 00:00:00 to 23:59:59) into a stamp. A date alone is the start or
// the end of the day, as `edge` says. False for any other text.
bool ParseDateArgument(const std::string& text, DayEdge edge, std::string* stamp);

// The start of the local day `days` days before today (0: today).
std::string DaysAgoStamp(int days);

// The stamp of a row: for a commit (7) or undo (8) the 14 digits at the
// start of `id`, for any other type its `dateTime` column. Empty when that
// text is not a valid stamp (a cheque without a date, say).
std::string RowStamp(int operType, const std::string& id, const std::string& dateTime);

// "YYYY-MM-DD hh:mm:ss" of a valid stamp; empty for an empty one.
std::string ShownStamp(const std::string& stamp);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_TIME_H_
