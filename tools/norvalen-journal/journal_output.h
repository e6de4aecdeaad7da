// The three output formats of every command. A command hands over its
// records (JSON objects with the same members) and says which members are
// columns; the format decides the rest:
//
//   table  for a person at an 80-column terminal: fixed columns, texts that
//          do not fit cut with "…", control characters shown as blanks;
//   csv    RFC 4180: a header line of member names, fields with a comma, a
//          quote or a line break quoted (quotes doubled), lines ended by CRLF;
//   json   one array of the records, one record per line.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_OUTPUT_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_OUTPUT_H_

#include <json/json.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace journal {

enum class Format { kTable, kCsv, kJson };

// False for a name other than "table", "csv" or "json".
bool ParseFormat(const std::string& name, Format* format);

// The width a terminal gives text: one column per character (UTF-8).
constexpr int kTerminalColumns = 80;

struct TableColumn {
  const char* header;
  int width;  // in characters
  std::function<std::string(const Json::Value& record)> cell;
};

// A header line and one line per record; trailing blanks are left out, so
// no line is longer than the widths and the blanks between them.
void PrintTable(const std::vector<TableColumn>& columns, const std::vector<Json::Value>& records,
                std::ostream& out);
// A header line of `keys` and one line per record.
void PrintCsv(const std::vector<std::string>& keys, const std::vector<Json::Value>& records,
              std::ostream& out);
// "[", the records one per line separated by ",", "]".
void PrintJson(const std::vector<Json::Value>& records, std::ostream& out);

// `text` in at most `width` characters: cut, with "…" as its last one, when
// longer; line breaks, tabs and other control characters become blanks.
std::string FitText(const std::string& text, int width);
// `text` cut into lines of at most `width` characters each (control
// characters as blanks); one empty line for an empty text.
std::vector<std::string> WrapText(const std::string& text, int width);
// The characters of a UTF-8 text.
int TextWidth(const std::string& text);

// A scalar member as text: strings as they are, numbers in decimal,
// booleans "1"/"0", null and missing members empty; containers as their
// compact JSON.
std::string FieldText(const Json::Value& value);

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_OUTPUT_H_
