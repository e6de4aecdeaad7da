// Reading CSV as a spreadsheet would (RFC 4180): records ended by CRLF,
// fields separated by commas, a quoted field may hold commas, line breaks
// and doubled quotes. Written on its own, so that it shares nothing with
// the writers it checks.
#ifndef NORVALEN_TESTS_SUPPORT_CSV_READER_H_
#define NORVALEN_TESTS_SUPPORT_CSV_READER_H_

#include <optional>
#include <string>
#include <vector>

using CsvRecord = std::vector<std::string>;

// The records of `text`, which must end with CRLF (or be empty). Nothing,
// with the reason in *error, for text that breaks the format: a bare LF or
// CR outside quotes, a quote inside an unquoted field, text after a closing
// quote, an unclosed quote.
std::optional<std::vector<CsvRecord>> ParseCsv(const std::string& text, std::string* error);

#endif  // NORVALEN_TESTS_SUPPORT_CSV_READER_H_
