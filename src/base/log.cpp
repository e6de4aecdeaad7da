#include "base/log.h"

#include <langinfo.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <ctime>

#include "util/convert.h"

namespace {

std::FILE* stream_for(int whereLog) {
  if (whereLog == 0) return stdout;
  if (whereLog == 1) return stderr;
  return nullptr;
}

// UTF-8 -> wide -> multibyte under the process character locale, which
// start-up sets to "ru_RU.UTF-8". Text that is not valid UTF-8 is cut at the
// first bad byte.
//
// Under a UTF-8 locale the round trip gives a well-formed UTF-8 text back
// unchanged, so such a text is taken as it is: the request and reply texts
// logged for every operation are long, and converting them character by
// character cost a quarter of the daemon's work per operation. Anything
// else takes the C library's own way, whose cut is the contract.
std::string through_wide(const std::string& text) {
  if (wellFormedUtf8Prefix(text) == text.size() &&
      std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
    return text;
  }
  wchar_t* wide = str2wc(text.c_str());
  std::string out;
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (const wchar_t* p = wide; p != nullptr && *p != L'\0'; ++p) {
    size_t n = std::wcrtomb(buf, *p, &state);
    if (n == static_cast<size_t>(-1)) break;
    out.append(buf, n);
  }
  wfree(wide);
  return out;
}

// The length of the character at `p` when it is written as it is: 1 for
// printable ASCII (the backslash too), the length of a well-formed UTF-8
// character that is no C1 control; 0 for a byte that is escaped.
size_t plain_length(const unsigned char* p, const unsigned char* end) {
  if (*p >= 0x20 && *p < 0x7F) return 1;
  if (*p < 0x80) return 0;
  size_t skip = 0;
  const size_t length = utf8Sequence(p, end, &skip);
  if (length == 2 && p[0] == 0xC2 && p[1] < 0xA0) return 0;  // U+0080..U+009F
  return length;
}

// True when a backslash written just before `p` would read as an escape.
bool reads_as_escape(const unsigned char* p, const unsigned char* end) {
  if (p == end) return false;
  switch (*p) {
    case '\\':
    case 'n':
    case 'r':
    case 't':
    case 'x':
      return true;
    default:
      return plain_length(p, end) == 0;
  }
}

void append_escape(unsigned char byte, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (byte) {
    case '\\': out->append("\\\\"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    default:
      out->append("\\x");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0x0F]);
  }
}

// Appends escapeForLog(text) to `out`; plain runs are copied whole.
void append_escaped(const std::string& text, std::string* out) {
  const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = begin + text.size();
  const unsigned char* run = begin;
  const unsigned char* p = begin;
  while (p < end) {
    if (*p >= 0x20 && *p < 0x7F && *p != '\\') {  // the common case, kept short
      ++p;
      continue;
    }
    const size_t length = plain_length(p, end);
    if (length > 0 && !(*p == '\\' && reads_as_escape(p + 1, end))) {
      p += length;
      continue;
    }
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    append_escape(*p, out);
    run = ++p;
  }
  out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

void write_whole(std::FILE* f, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

}  // namespace

void log(const std::string& text, int whereLog, bool wide) {
  std::FILE* f = stream_for(whereLog);
  if (f == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "(%04d-%02d-%02d %02d:%02d:%02d): ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  if (wide) {
    line += through_wide(escapeForLog(text));
  } else {
    append_escaped(text, &line);
  }
  line += '\n';
  write_whole(f, line);
}

void log(const char* text, int whereLog, bool wide) {
  if (text != nullptr) log(std::string(text), whereLog, wide);
}

std::string escapeForLog(const std::string& text) {
  std::string out;
  append_escaped(text, &out);
  return out;
}

std::string withoutLineEnd(const std::string& text) {
  if (text.empty() || text.back() != '\n') return text;
  return text.substr(0, text.size() - 1);
}

void log_both(const std::string& text, bool wide) {
  log(text, 1, wide);
  log(text, 0, wide);
}

void wide_write(const std::string& text, int whereLog) {
  std::FILE* f = stream_for(whereLog);
  if (f == nullptr) return;
  write_whole(f, through_wide(text));
}

