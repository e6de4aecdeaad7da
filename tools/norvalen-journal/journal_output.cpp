/*
 * Turns a command's records into table, CSV or JSON text. Widths are counted in UTF-8 characters
 * by skipping continuation bytes, and Printable blanks control bytes before any cutting or
 * wrapping, so FitText and WrapText measure the same text they return. PrintTable and PrintCsv
 * share one shape: a local print lambda writes one line from a per-column text function, fed first
 * the headers and then each record. PrintJson writes each record in compact form on a line of its
 * own through CompactJson.
 */
#include "journal_output.h"

#include "util/json_value.h"

namespace journal {

namespace {

// A byte of the form 10xxxxxx continues a UTF-8 character and every other byte starts one; all the
// character counts in this file rest on that test.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The text with control characters (and DEL) as blanks.
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and up are left alone, so multi-byte characters survive. A tab or line break
    // becomes exactly one blank, so the width does not change.
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return shown;
}

// The byte length of the first `characters` characters of `text`.
std::size_t PrefixBytes(const std::string& text, int characters) {
  std::size_t bytes = 0;
  int seen = 0;
  // The loop stops on the start byte of character number characters+1, so the continuation bytes
  // of the last counted character are included. For "añb" (ñ is two bytes) and 2 characters, the
  // result is 3 bytes.
  while (bytes < text.size()) {
    if (!IsContinuation(static_cast<unsigned char>(text[bytes]))) {
      if (seen == characters) break;
      ++seen;
    }
    ++bytes;
  }
  return bytes;
}

std::string Padded(const std::string& text, int width) {
  const int used = TextWidth(text);
  // Padding is counted in characters, not bytes; a text that is already as wide or wider comes
  // back unchanged.
  return used >= width ? text : text + std::string(width - used, ' ');
}

void TrimEnd(std::string* line) {
  while (!line->empty() && line->back() == ' ') line->pop_back();
}

std::string CsvField(const std::string& text) {
  // Only a field holding a comma, a quote, CR or LF is quoted; any other text, the empty one
  // included, goes out bare.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Each quote inside a quoted field is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// JsonOut's text without its line end.
std::string CompactJson(const Json::Value& value) {
  std::string text = JsonOut(value, false);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// *format is left untouched when the name is not one of the three.
bool ParseFormat(const std::string& name, Format* format) {
  if (name == "table") {
    *format = Format::kTable;
  } else if (name == "csv") {
    *format = Format::kCsv;
  } else if (name == "json") {
    *format = Format::kJson;
  } else {
    return false;
  }
  return true;
}

// Only start bytes are counted, so stray continuation bytes add no width.
int TextWidth(const std::string& text) {
  int width = 0;
  for (unsigned char byte : text) {
    if (!IsContinuation(byte)) ++width;
  }
  return width;
}

std::string FitText(const std::string& text, int width) {
  const std::string shown = Printable(text);
  // With width 5, "abcdefg" keeps 4 characters and the ellipsis makes the fifth, giving "abcd…". A
  // nonempty text with a width of zero or less gives the empty text.
  if (TextWidth(shown) <= width) return shown;
  if (width <= 0) return std::string();
  return shown.substr(0, PrefixBytes(shown, width - 1)) + "…";
}

std::vector<std::string> WrapText(const std::string& text, int width) {
  std::string rest = Printable(text);
  std::vector<std::string> lines;
  // The do-while gives an empty text one empty line. A width of zero or less is taken as 1, so
  // each pass removes at least one character and the loop ends.
  do {
    const std::size_t bytes = PrefixBytes(rest, width > 0 ? width : 1);
    lines.push_back(rest.substr(0, bytes));
    rest.erase(0, bytes);
  } while (!rest.empty());
  return lines;
}

std::string FieldText(const Json::Value& value) {
  if (value.isNull()) return std::string();
  if (value.isBool()) return value.asBool() ? "1" : "0";
  if (value.isString()) return value.asString();
  return CompactJson(value);
}

void PrintTable(const std::vector<TableColumn>& columns, const std::vector<Json::Value>& records,
                std::ostream& out) {
  // Each cell is fitted to its column's width and then padded to it, with one blank between
  // columns.
  auto print = [&](const std::function<std::string(const TableColumn&)>& text) {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += ' ';
      line += Padded(FitText(text(columns[i]), columns[i].width), columns[i].width);
    }
    // This drops the padding of empty or short last cells.
    TrimEnd(&line);
    out << line << '\n';
  };
  print([](const TableColumn& column) { return std::string(column.header); });
  for (const Json::Value& record : records) {
    print([&](const TableColumn& column) { return column.cell(record); });
  }
}

void PrintCsv(const std::vector<std::string>& keys, const std::vector<Json::Value>& records,
              std::ostream& out) {
  auto print = [&](const std::function<std::string(const std::string&)>& text) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) out << ',';
      out << CsvField(text(keys[i]));
    }
    // CRLF ends every line, the header included.
    out << "\r\n";
  };
  print([](const std::string& key) { return key; });
  for (const Json::Value& record : records) {
    // A missing member reads as null through jsoncpp's const operator[], and FieldText turns null
    // into an empty field.
    print([&](const std::string& key) { return FieldText(record[key]); });
  }
}

void PrintJson(const std::vector<Json::Value>& records, std::ostream& out) {
  out << '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Every record is preceded by a line break, and every record but the first by a comma too; an
    // empty list prints "[\n]\n".
    out << (i == 0 ? "\n" : ",\n") << CompactJson(records[i]);
  }
  out << "\n]\n";
}

}  // namespace journal
