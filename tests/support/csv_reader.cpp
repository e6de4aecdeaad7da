/*
 * Splits CSV text into records in one pass with a single index i. Each loop turn reads one field,
 * quoted or bare, and adds it to the current record; it then either steps past a comma or requires
 * CRLF to close the record. Any break of the format returns nothing and names in *error the byte
 * offset where reading stopped.
 */
#include "support/csv_reader.h"

std::optional<std::vector<CsvRecord>> ParseCsv(const std::string& text, std::string* error) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  std::size_t i = 0;
  auto fail = [&](const std::string& why) {
    *error = why + " at byte " + std::to_string(i);
    return std::nullopt;
  };
  while (i < text.size()) {
    // One field, quoted or not, then a comma or CRLF.
    field.clear();
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return fail("unclosed quote");
        if (text[i] == '"') {
          // A doubled quote inside quotes is one literal quote, so "a""b" gives a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') return fail("quote inside an unquoted field");
        field += text[i++];
      }
    }
    record.push_back(field);
    if (i >= text.size()) return fail("no CRLF after the last record");
    if (text[i] == ',') {
      ++i;
      if (i >= text.size()) return fail("no CRLF after the last record");
      continue;
    }
    if (text.compare(i, 2, "\r\n") != 0) return fail("text after a field that is not , or CRLF");
    i += 2;
    records.push_back(record);
    record.clear();
  }
  return records;
}
