// The log line: how outside text is escaped in it (escapeForLog), that one
// call writes one line whatever the text holds, and that the escaping can be
// read back to the very bytes that were logged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/tempdir.h"

namespace {

using namespace std::string_literals;

struct EscapeCase {
  const char* name;
  std::string text;
  std::string logged;
};

const EscapeCase kEscapeCases[] = {
    {"empty", "", ""},
    {"plain ASCII", "PayBonus : 7001", "PayBonus : 7001"},
    {"Russian stays as it is", "Статус сохранения : 0", "Статус сохранения : 0"},
    {"JSON escapes POS programs send", R"({"n":"\"Ж\" \u0416 \/"})", R"({"n":"\"Ж\" \u0416 \/"})"},
    {"line feed and carriage return", "a\r\nb", R"(a\r\nb)"},
    {"tab", "a\tb", R"(a\tb)"},
    {"NUL keeps the rest", "a\0b"s, R"(a\x00b)"},
    {"other controls and DEL", "\x1b[2J\x01\x1f\x7f", R"(\x1B[2J\x01\x1F\x7F)"},
    {"C1 controls (NEL, CSI)", "a\xc2\x85" "b\xc2\x9b", R"(a\xC2\x85b\xC2\x9B)"},
    {"the first character past C1", "\xc2\xa0", "\xc2\xa0"},
    {"a lone continuation byte", "a\x80z", R"(a\x80z)"},
    {"a byte that starts nothing", "\xff\xfe", R"(\xFF\xFE)"},
    {"a character cut short", "Ж\xd0", R"(Ж\xD0)"},
    {"an overlong form", "\xc0\xaf", R"(\xC0\xAF)"},
    {"a surrogate", "\xed\xa0\x80", R"(\xED\xA0\x80)"},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"a backslash alone", R"(C:\dir a\)", R"(C:\dir a\)"},
    {"a backslash before n r t x", R"(\n\r\t\x41)", R"(\\n\\r\\t\\x41)"},
    {"two backslashes: only the first would read as an escape", R"(a\\b)", R"(a\\\b)"},
    {"a backslash before a line feed", "a\\\nb", R"(a\\\nb)"},
    {"a backslash before a byte that is no UTF-8", "\\\xff", R"(\\\xFF)"},
    {"a backslash before Russian", "\\Ж", "\\Ж"},
};

TEST(EscapeForLog, WritesEachByteAsTheRuleSays) {
  for (const EscapeCase& c : kEscapeCases) {
    EXPECT_EQ(escapeForLog(c.text), c.logged) << c.name;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reading rule of log.h, as support applies it by eye: "\\" is one
// backslash, "\n" "\r" "\t" "\xNN" the bytes they name, any other backslash
// stands for itself.
std::string ReadBack(const std::string& logged) {
  std::string text;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    const char next = i + 1 < logged.size() ? logged[i + 1] : '\0';
    if (logged[i] != '\\' || next == '\0') {
      text += logged[i];
    } else if (next == '\\') {
      text += '\\', ++i;
    } else if (next == 'n') {
      text += '\n', ++i;
    } else if (next == 'r') {
      text += '\r', ++i;
    } else if (next == 't') {
      text += '\t', ++i;
    } else if (next == 'x' && i + 3 < logged.size() && HexDigit(logged[i + 2]) >= 0 &&
               HexDigit(logged[i + 3]) >= 0) {
      text += static_cast<char>(HexDigit(logged[i + 2]) * 16 + HexDigit(logged[i + 3]));
      i += 3;
    } else {
      text += '\\';
    }
  }
  return text;
}

bool HasControlByte(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Every text reads back to itself, so no two texts log alike; each logged
// form is free of control bytes. Beside the table: every byte alone and
// after a backslash, and every pair of interesting bytes.
TEST(EscapeForLog, ReadsBackToTheTextLogged) {
  std::vector<std::string> texts;
  for (const EscapeCase& c : kEscapeCases) texts.push_back(c.text);
  for (int b = 0; b < 256; ++b) {
    texts.push_back(std::string(1, static_cast<char>(b)));
    texts.push_back("\\"s + static_cast<char>(b));
  }
  const std::string pieces[] = {"\\", "n", "x", "4", "1", "\n", "\xc2", "\x85", "\xd0", "\x96"};
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      for (const std::string& c : pieces) texts.push_back(a + b + c);
    }
  }
  for (const std::string& text : texts) {
    const std::string logged = escapeForLog(text);
    EXPECT_EQ(ReadBack(logged), text) << logged;
    EXPECT_FALSE(HasControlByte(logged)) << logged;
  }
}

TEST(WithoutLineEnd, DropsOneLineFeedAtTheEndOnly) {
  const struct {
    std::string text, result;
  } cases[] = {
      {"", ""}, {"\n", ""}, {"{}\n", "{}"}, {"{}\n\n", "{}\n"}, {"a\nb", "a\nb"}, {"{}\r", "{}\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutLineEnd(c.text), c.result) << c.text;
}

// log() itself: one call, one stamped line, whatever the text holds, in
// the console form and the byte form alike.
TEST(Log, OneCallWritesOneLine) {
  // The locale start-up sets, under which the console form is written.
  ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the locale ru_RU.UTF-8 is missing";
  TempDir dir;
  const std::string path = dir.file("err.log");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_NE(std::freopen(path.c_str(), "w", stderr), nullptr);
  const std::string text = "Чек 1\n(2001-02-03 04:05:06): Статус\r\0конец\xff"s;
  log(text, 1, false);
  log(text, 1, true);
  log(text.c_str(), 1, false);  // the C string ends at the NUL
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);

  const std::string written = ReadFile(path).value_or("");
  const std::string stamp = R"(\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\): )";
  const std::string whole = R"(Чек 1\\n\(2001-02-03 04:05:06\): Статус\\r\\x00конец\\xFF)";
  const std::regex expected(stamp + whole + "\n" + stamp + whole + "\n" + stamp +
                            R"(Чек 1\\n\(2001-02-03 04:05:06\): Статус\\r)" + "\n");
  EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

}  // namespace
