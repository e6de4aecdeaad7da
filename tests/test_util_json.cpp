// JSON value helpers: the text forms, the forgiving numeric conversions, the
// field extraction rules and the compact output every reply uses.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/json_text.h"
#include "util/json_value.h"

namespace {

TEST(utilJsonValue, Jval2StrForms) {
  struct Case {
    Json::Value value;
    std::string text;
  };
  // Null and empty strings give "", booleans give "1" or "0", and 32-bit integers and integral
  // doubles in int range give plain digits. Other doubles get six decimals, as 12.5 gives
  // 12.500000. Integers beyond 32 bits also get .000000 but keep every digit: 2^53+1 still ends in
  // 3, which a trip through double would lose. A string stops at its first NUL byte.
  const Case cases[] = {
      {Json::Value(), ""},
      {Json::Value(true), "1"},
      {Json::Value(false), "0"},
      {Json::Value(-7), "-7"},
      {Json::Value(5.0), "5"},
      {Json::Value(-2147483648.0), "-2147483648"},
      {Json::Value(12.5), "12.500000"},
      {Json::Value(Json::Int64(4294967296LL)), "4294967296.000000"},
      {Json::Value(Json::UInt64(UINT64_MAX)), "18446744073709551615.000000"},
      {Json::Value(Json::Int64(-9007199254740993LL)), "-9007199254740993.000000"},
      {Json::Value("00123"), "00123"},
      {Json::Value(std::string("ab\0cd", 5)), "ab"},
      {Json::Value(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Jval2Str(c.value), c.text);
  }
  // Arrays and objects have no text form, and JsonCpp's LogicError reaches the caller.
  EXPECT_THROW(Jval2Str(Json::Value(Json::arrayValue)), Json::LogicError);
  EXPECT_THROW(Jval2Str(Json::Value(Json::objectValue)), Json::LogicError);
}

TEST(utilJsonValue, NumericConversions) {
  struct Case {
    const char* name;
    Json::Value value;
    int as_int;
    long long as_i64;
    double as_double;
  };
  // Strings are read by their leading number. A leading blank is skipped, trailing letters are
  // ignored, the comma in 1,5 ends the number, and text with no number gives 0. A string beyond
  // int range gives 0 as int yet its full value as 64-bit, while a JSON number beyond the target
  // range clamps to the nearer bound. Real numbers are truncated toward zero, so -12.9 gives -12.
  // Booleans, null, arrays and objects give 0.
  const Case cases[] = {
      {"string 12abc", Json::Value("12abc"), 12, 12, 12.0},
      {"string abc", Json::Value("abc"), 0, 0, 0.0},
      {"string blank 42", Json::Value(" 42"), 42, 42, 42.0},
      {"string eleven nines", Json::Value("99999999999"), 0, 99999999999LL, 99999999999.0},
      {"string 12.5", Json::Value("12.5"), 12, 12, 12.5},
      {"string 1,5", Json::Value("1,5"), 1, 1, 1.0},
      {"empty string", Json::Value(""), 0, 0, 0.0},
      {"string 2^53+1", Json::Value("9007199254740993"), 0, 9007199254740993LL, 9007199254740992.0},
      {"number 7", Json::Value(7), 7, 7, 7.0},
      {"number 12.9", Json::Value(12.9), 12, 12, 12.9},
      {"number -12.9", Json::Value(-12.9), -12, -12, -12.9},
      // Beyond 32 bits a JSON integer passes through double precision.
      {"number 2^53+1", Json::Value(Json::Int64(9007199254740993LL)), INT_MAX, 9007199254740992LL,
       9007199254740992.0},
      // Outside the target range: the nearer bound.
      {"number 1e12", Json::Value(1e12), INT_MAX, 1000000000000LL, 1e12},
      {"number -1e12", Json::Value(-1e12), INT_MIN, -1000000000000LL, -1e12},
      {"number 1e300", Json::Value(1e300), INT_MAX, LLONG_MAX, 1e300},
      {"number -1e300", Json::Value(-1e300), INT_MIN, LLONG_MIN, -1e300},
      {"uint64 max", Json::Value(Json::UInt64(UINT64_MAX)), INT_MAX, LLONG_MAX, 18446744073709551615.0},
      {"true", Json::Value(true), 0, 0, 0.0},
      {"null", Json::Value(), 0, 0, 0.0},
      {"array", Json::Value(Json::arrayValue), 0, 0, 0.0},
      {"object", ParseJson("{\"a\":1}"), 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row pins the behaviour at int, 64-bit and double width at once.
    EXPECT_EQ(Jval2Int(c.value), c.as_int);
    EXPECT_EQ(Jval2i64(c.value), c.as_i64);
    EXPECT_EQ(JvalAsDouble(c.value), c.as_double);
  }
}

TEST(utilJsonValue, ExtractStrLeavesTheDefaultForNonValues) {
  // The keys cover each JSON type, and "missing" itself is absent.
  const Json::Value object = ParseJson(
      R"({"missing_not":1,"null":null,"obj":{"a":1},"arr":[1],"empty":"","zero":0,)"
      R"("text":"abc","flag":true,"real":2.5})");
  struct Case {
    std::string name;
    std::string result;
  };
  // Only a member holding a number, a boolean or a non-empty string overwrites the target, in the
  // Jval2Str forms. Absent, null, array, object and empty-string members, and an empty name, all
  // leave it alone.
  const Case cases[] = {
      {"missing", "default"}, {"null", "default"}, {"obj", "default"}, {"arr", "default"},
      {"empty", "default"},   {"", "default"},     {"zero", "0"},      {"text", "abc"},
      {"flag", "1"},          {"real", "2.500000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = "default";
    extractJsonValueStr(c.name, object, &target);
    EXPECT_EQ(target, c.result);
  }
  // A null target pointer is accepted and ignored.
  extractJsonValueStr("text", object, nullptr);  // no target: nothing happens

  std::string target = "default";
  // A null holder is treated as having no members.
  extractJsonValueStr("a", Json::Value(), &target);  // a null holder reads as empty
  EXPECT_EQ(target, "default");
  // A number holder cannot be looked up by name, so JsonCpp throws and nothing here catches it.
  EXPECT_THROW(extractJsonValueStr("a", Json::Value(5), &target), Json::LogicError);
}

TEST(utilJsonValue, ExtractNumbersStoreOnceTheMemberIsAScalar) {
  const Json::Value object =
      ParseJson(R"({"abc":"abc","null":null,"arr":[1],"n":"42","big":"9007199254740993","d":"1.25"})");
  struct Case {
    std::string name;
    int as_int;
    long long as_i64;
    double as_double;
  };
  const int kKeep = -5;
  // kKeep marks targets that must stay untouched. Any string member is stored through the
  // forgiving conversion, so "abc" writes 0, while null, array and absent members keep -5. The
  // "big" row shows the same split as before: 0 as int, exact as 64-bit, and rounded to 2^53 as
  // double.
  const Case cases[] = {
      {"abc", 0, 0, 0.0},
      {"null", kKeep, kKeep, kKeep},
      {"arr", kKeep, kKeep, kKeep},
      {"missing", kKeep, kKeep, kKeep},
      {"n", 42, 42, 42.0},
      {"big", 0, 9007199254740993LL, 9007199254740992.0},
      {"d", 1, 1, 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int i = kKeep;
    long long l = kKeep;
    double d = kKeep;
    // The same member goes to all three extractors, each writing only its own target.
    extractJsonValueInt(c.name, object, &i);
    extractJsonValueInt64(c.name, object, &l);
    extractJsonValueDbl(c.name, object, &d);
    EXPECT_EQ(i, c.as_int);
    EXPECT_EQ(l, c.as_i64);
    EXPECT_EQ(d, c.as_double);
  }
  int i = kKeep;
  // An empty name leaves the target, and a null target is ignored.
  extractJsonValueInt("", object, &i);
  EXPECT_EQ(i, kKeep);
  extractJsonValueInt("n", object, nullptr);
}

// The words are checked under the character locale of the running daemon,
// where lower-case Cyrillic must still not be upper-cased.
TEST(utilJsonValue, ExtractBoolWords) {
  // The current LC_CTYPE is saved so it can be put back at the end. The test needs the ru_RU.UTF-8
  // locale installed and stops if it is missing.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "ru_RU.UTF-8"), nullptr);
  struct Case {
    const char* name;
    Json::Value value;
    bool result;
  };
  // True cases are: 1 as text or number, boolean true, true in any case, any text starting with Y
  // or y (even Yellow), and Да or ДА; lower-case да is false. Extra characters break the other
  // words, so t, TRUE with a trailing blank, 2 and 1.5 are false.
  const Case cases[] = {
      {"1", Json::Value("1"), true},
      {"true", Json::Value("true"), true},
      {"True", Json::Value("True"), true},
      {"yes", Json::Value("yes"), true},
      {"Y", Json::Value("Y"), true},
      {"Yellow", Json::Value("Yellow"), true},
      {"Да", Json::Value("Да"), true},
      {"ДА", Json::Value("ДА"), true},
      {"number 1", Json::Value(1), true},
      {"number 1.0", Json::Value(1.0), true},
      {"boolean true", Json::Value(true), true},
      {"0", Json::Value("0"), false},
      {"no", Json::Value("no"), false},
      {"2", Json::Value("2"), false},
      {"1.5", Json::Value("1.5"), false},
      {"t", Json::Value("t"), false},
      {"TRUE blank", Json::Value("TRUE "), false},
      {"boolean false", Json::Value(false), false},
      {"да", Json::Value("да"), false},
      {"number 1.5", Json::Value(1.5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value object;
    object["f"] = c.value;
    // Starting from both values shows the result is written whatever the target held before.
    for (bool start : {false, true}) {
      bool target = start;
      extractJsonValueBool("f", object, &target);
      EXPECT_EQ(target, c.result);
    }
  }
  Json::Value object;
  object["empty"] = "";
  object["null"] = Json::Value();
  // Empty, null and absent members leave the target as it was, so true survives.
  for (const char* name : {"empty", "null", "missing"}) {
    bool target = true;
    extractJsonValueBool(name, object, &target);
    EXPECT_TRUE(target) << name;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(utilJsonValue, JsonOutForms) {
  Json::Value one;
  one["a"] = 1;
  // The compact form has no blanks and ends with a newline. The styled form indents by three
  // spaces and puts " : " between key and value.
  EXPECT_EQ(JsonOut(one, false), "{\"a\":1}\n");
  EXPECT_EQ(JsonOut(one, true), "{\n   \"a\" : 1\n}\n");

  // Members come out in byte order of their keys; text beyond ASCII leaves
  // as UTF-8, which every JSON reader turns back into the same text.
  const Json::Value several = ParseJson(R"({"b":"x","a":[1,"2"],"B":null,"Ж":"да"})");
  EXPECT_EQ(JsonOut(several, false), "{\"B\":null,\"a\":[1,\"2\"],\"b\":\"x\",\"Ж\":\"да\"}\n");
  // Reading the output back gives an equal value.
  EXPECT_EQ(ParseJson(JsonOut(several, false)), several);
  EXPECT_EQ(JsonOut(Json::Value("a\"b"), false), "\"a\\\"b\"\n");
}

// A reply as the POS reads it: Russian text as it is, escapes only where
// JSON needs them.
TEST(utilJsonValue, JsonOutWritesRussianTextAsUtf8) {
  Json::Value card(Json::objectValue);
  card["err"] = "3";
  card["errMsg"] = "Карта \"Ёж\" заблокирована\n\tобратитесь к кассиру\\ЖЖ\x01\x1f\x7f";
  card["BlockedProducts"] = "gsm95,gsm92";
  card["Balance"] = 125.5;
  // Both 64-bit extremes are written with every digit, and 125.5 is written shortest rather than
  // with Jval2Str's six decimals.
  card["Points"] = Json::Int64(-9007199254740993LL);
  card["Цена"] = Json::UInt64(18446744073709551615ULL);
  card["Lines"] = ParseJson(R"([{"id":"4601","name":"Хлеб «Бородинский»"},[],{}])");
  card["Null"] = Json::Value();
  card["Ok"] = false;
  Json::Value reply;
  reply["TVL"]["CardInfo"] = card;
  // Keys sort by bytes at each level: upper-case ASCII first, then lower-case, then the Cyrillic
  // key.
  const std::string expected =
      "{\"TVL\":{\"CardInfo\":{\"Balance\":125.5,\"BlockedProducts\":\"gsm95,gsm92\","
      "\"Lines\":[{\"id\":\"4601\",\"name\":\"Хлеб «Бородинский»\"},[],{}],\"Null\":null,"
      "\"Ok\":false,\"Points\":-9007199254740993,\"err\":\"3\","
      "\"errMsg\":\"Карта \\\"Ёж\\\" заблокирована\\n\\tобратитесь к кассиру\\\\ЖЖ"
      "\\u0001\\u001f\x7f\",\"Цена\":18446744073709551615}}}\n";
  EXPECT_EQ(JsonOut(reply, false), expected);
  EXPECT_EQ(ParseJson(JsonOut(reply, false)), reply);
}

// The compact text of JsonCpp's classic writer: for text that is all ASCII
// the yardstick of JsonOut's compact form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string ClassicCompactText(const Json::Value& value) {
  // FastWriter writes the value on one line ending in a newline, the same shape as JsonOut's
  // compact form.
  Json::FastWriter writer;
  return writer.write(value);
}
#pragma GCC diagnostic pop

// Values whose text is all ASCII, of every kind and every corner the
// classic writer has: the compact form must be that writer's, byte for byte.
std::vector<Json::Value> AsciiCorpus() {
  std::vector<Json::Value> corpus;
  // Doubles cover signed zero, values written with exponents, the largest, smallest normal and
  // smallest subnormal values, a value beyond the 53-bit mantissa, NaN and both infinities.
  const double kDoubles[] = {0.0,
                             -0.0,
                             0.1,
                             -0.1,
                             1.0,
                             1.5,
                             -2.0,
                             1e300,
                             -1e300,
                             1e21,
                             1e-7,
                             123456789.123,
                             9007199254740993.0,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::epsilon(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  for (double d : kDoubles) corpus.emplace_back(d);
  // Integers at the 32- and 64-bit bounds are built both as Int64 and as int, and unsigned ones go
  // up to the 64-bit maximum.
  const Json::Int64 kInts[] = {0, 1, -1, INT_MAX, INT_MIN, 4294967296LL, LLONG_MAX, LLONG_MIN};
  for (Json::Int64 i : kInts) corpus.emplace_back(i);
  for (int i : {0, -7, INT_MIN}) corpus.emplace_back(i);
  for (Json::UInt64 u : {Json::UInt64(0), Json::UInt64(UINT_MAX), Json::UInt64(ULLONG_MAX)}) {
    corpus.emplace_back(u);
  }
  // A value built from uintValue holds unsigned zero.
  corpus.emplace_back(Json::Value(Json::uintValue));
  corpus.emplace_back();
  corpus.emplace_back(true);
  corpus.emplace_back(false);
  // stringValue and "" both make an empty string, and the next string carries an embedded NUL.
  corpus.emplace_back(Json::Value(Json::stringValue));
  corpus.emplace_back("");
  corpus.emplace_back(std::string("a\0b", 3));
  std::string every_byte;
  // Every ASCII byte, controls included, appears alone as a string, as an object key mapped to its
  // code, and all together in one string.
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    corpus.emplace_back(one);
    Json::Value keyed(Json::objectValue);
    keyed[one] = c;
    corpus.push_back(keyed);
    every_byte += one;
  }
  corpus.emplace_back(every_byte);
  corpus.emplace_back(Json::Value(Json::arrayValue));
  corpus.emplace_back(Json::Value(Json::objectValue));
  // Sixty members mixing integers and fractional reals, then twelve copies of them nested, give
  // long single-line output.
  Json::Value long_array(Json::arrayValue);
  for (int i = 0; i < 60; ++i) long_array.append(i % 3 == 0 ? Json::Value(i * 1000.25) : Json::Value(i));
  corpus.push_back(long_array);
  Json::Value nested_long(Json::arrayValue);
  for (int i = 0; i < 12; ++i) nested_long.append(long_array);
  corpus.push_back(nested_long);
  // The value 1 is wrapped 300 times, alternating array and object, so deep nesting is compared
  // too.
  Json::Value deep = 1;
  for (int i = 0; i < 300; ++i) {
    Json::Value holder(i % 2 == 0 ? Json::arrayValue : Json::objectValue);
    if (i % 2 == 0) holder.append(deep); else holder["k"] = deep;
    deep = holder;
  }
  corpus.push_back(deep);
  Json::Value padded(Json::arrayValue);
  // Assigning index 5 grows the array to six members.
  padded[5] = "last";  // the places before it hold null
  corpus.push_back(padded);
  Json::Value keys(Json::objectValue);
  // Keys include the empty key, ones that need escapes, and digit strings that sort by bytes, with
  // "10" before "9". The key "a" followed by NUL is a separate key from "a".
  for (const char* k : {"b", "a", "B", "", "aa", "a b", "\"", "\\", "\n", "~", "0", "10", "9"}) {
    keys[k] = k;
  }
  keys[std::string("a\0", 2)] = "after a";
  corpus.push_back(keys);
  // Comments that came with a parsed text are not part of the value's text.
  corpus.push_back(ParseJson(
      "// before\n{\"TVL\": /* in */ {\"CardInfo\": {\"CardNum\": \"1234\", // after\n"
      "\"Check\": [{\"price\": 10.5, \"cnt\": 2}, /* gap */ {\"flag\": 0}]}}}"));
  // Empty and nested containers, with numbers in exponent form and -0, as the parser turns them
  // into values.
  corpus.push_back(ParseJson(R"({"a":[[],{},[[]],[{}],{"b":[null,true,false,-0,0.5e1,1E300,-1.25E-3]}]})"));
  return corpus;
}

// Random ASCII values from a fixed seed, for the combinations no list holds.
Json::Value RandomAsciiValue(std::mt19937* random, int depth) {
  // pick(n) draws from 0 to n-1, and text() builds 0 to 5 bytes, each below 0x80.
  auto pick = [random](int n) { return static_cast<int>((*random)() % static_cast<unsigned>(n)); };
  auto text = [&pick]() {
    std::string s(pick(6), ' ');
    for (char& c : s) c = static_cast<char>(pick(0x80));
    return s;
  };
  // At depth 0 only the seven scalar cases can be drawn, so recursion stops there.
  switch (pick(depth > 0 ? 9 : 7)) {
    case 0: return Json::Value();
    case 1: return Json::Value(pick(2) == 0);
    // Shifting the 32-bit draw down by 2^31 covers the whole int range: 0 gives -2147483648 and
    // 4294967295 gives 2147483647.
    case 2: return Json::Value(static_cast<Json::Int64>((*random)()) - Json::Int64(1) - INT_MAX);
    // A shift of 0 to 32 bits carries values past 32 bits, up to nearly 2^64.
    case 3: return Json::Value(static_cast<Json::UInt64>((*random)()) << pick(33));
    case 4: {
      // A random int divided by 1 to 1000, sometimes scaled by 1e200, gives fractions and large
      // exponents.
      const double d = static_cast<double>(static_cast<int>((*random)())) / (1 + pick(1000));
      return Json::Value(pick(2) == 0 ? d : d * 1e200);
    }
    case 5:
    case 6: return Json::Value(text());
    case 7: {
      Json::Value array(Json::arrayValue);
      for (int n = pick(5); n > 0; --n) array.append(RandomAsciiValue(random, depth - 1));
      return array;
    }
    default: {
      Json::Value object(Json::objectValue);
      // A repeated random key overwrites the earlier one, so an object can hold fewer members than
      // were drawn.
      for (int n = pick(5); n > 0; --n) object[text()] = RandomAsciiValue(random, depth - 1);
      return object;
    }
  }
}

TEST(utilJsonValue, JsonOutIsTheClassicCompactTextForAsciiValues) {
  std::vector<Json::Value> corpus = AsciiCorpus();
  // The fixed seed makes the 3000 values the same on every run, so a failing index can be
  // reproduced.
  std::mt19937 random(20240501);
  for (int i = 0; i < 3000; ++i) corpus.push_back(RandomAsciiValue(&random, 4));

  // Numbers are formatted the same whatever the locale the daemon runs in.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Under ru_RU.UTF-8 the C library writes a decimal comma, yet both locales must give the classic
  // text byte for byte.
  for (const char* locale : {"C", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    size_t differing = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
      const std::string classic = ClassicCompactText(corpus[i]);
      const std::string compact = JsonOut(corpus[i], false);
      // Only the first five differences are printed, but the count covers every value.
      if (compact != classic && ++differing <= 5) {
        ADD_FAILURE() << "value " << i << "\n classic: " << classic << " compact: " << compact;
      }
    }
    EXPECT_EQ(differing, 0u);
  }
  std::setlocale(LC_ALL, saved.c_str());
}

// Bytes that are not well-formed UTF-8 become U+FFFD, one for each maximal
// part that could have begun a sequence; well-formed sequences, up to the
// last code point, pass as they are.
TEST(utilJsonValue, JsonOutReplacesIllFormedUtf8) {
  // R is the UTF-8 encoding of U+FFFD.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  // A lead byte and the continuation bytes that can still follow it count as one replacement, as
  // in the three-byte sequence cut short before "a". A byte that can never begin a sequence, or a
  // lead whose next byte is outside its allowed range (overlong, surrogate, beyond U+10FFFF), is
  // replaced alone, so each following byte also gets its own U+FFFD. The byte that interrupts a
  // sequence is then written by the usual rules, escapes included.
  const Case cases[] = {
      {"two-byte", "\xD0\x96", "\xD0\x96"},
      {"lowest two-byte", "\xC2\x80", "\xC2\x80"},
      {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone FF", "a\xFF" "b", "a" + R + "b"},
      {"lone continuation", "\x80", R},
      {"cut at the end", "\xD0", R},
      {"three-byte cut short", "\xE2\x82" "a", R + "a"},
      {"four-byte cut short", "\xF0\x9F\x98", R},
      {"overlong slash", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"lead then lead", "\xD0\xD0\x96", R + "\xD0\x96"},
      {"lead then ASCII quote", "\xD0\"", R + "\\\""},
      {"lead then control", "\xE2\x82\n", R + "\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonOut(Json::Value(c.text), false), "\"" + c.written + "\"\n");
    // Keys go through the same replacement as string values.
    Json::Value keyed(Json::objectValue);
    keyed[c.text] = 1;
    EXPECT_EQ(JsonOut(keyed, false), "{\"" + c.written + "\":1}\n");
  }

  // Any bytes at all: the text reads back, and what it reads back as is
  // written unchanged, so nothing is replaced twice.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(random() % 12, ' ');
    // About three bytes in four are at or above 0x80, so most strings are ill-formed.
    for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    const std::string text = JsonOut(Json::Value(bytes), false);
    Json::Value back;
    ASSERT_TRUE(JsonParse(text, back)) << text;
    // Writing the re-read value gives identical text, so the replacement output is itself
    // well-formed and is not changed a second time.
    EXPECT_EQ(JsonOut(back, false), text);
  }
}

// Text made of well-formed UTF-8 of every length reads back exactly.
TEST(utilJsonValue, JsonOutKeepsWellFormedUtf8) {
  // Encodes a code point as UTF-8 in one to four bytes, by its range.
  auto encode = [](unsigned cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
  };
  // Each length at its bounds, then random code points beyond ASCII (often
  // Cyrillic) between plain letters.
  for (unsigned cp : {0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    const std::string text = encode(cp);
    EXPECT_EQ(JsonOut(Json::Value(text), false), "\"" + text + "\"\n") << cp;
  }
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (int n = static_cast<int>(random() % 10); n > 0; --n) {
      unsigned cp = 0x80 + random() % (0x110000 - 0x80);
      // Moving surrogates down by 0x800 lands them in D000..D7FF, still three bytes, so D900
      // becomes D100.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;  // surrogates are not characters
      // About a third of code points become Cyrillic U+0410..U+044F, a third get 'a' before them,
      // and the rest are kept.
      switch (random() % 3) {
        case 0: cp = 0x410 + cp % 0x40; break;  // А..я
        case 1: text += 'a'; break;
      }
      text += encode(cp);
    }
    Json::Value object(Json::objectValue);
    object[text] = text;
    const std::string written = JsonOut(object, false);
    // The same text as key and as value must come out unchanged in both places.
    EXPECT_EQ(written, "{\"" + text + "\":\"" + text + "\"}\n");
    EXPECT_EQ(ParseJson(written), object) << written;
  }
}

TEST(utilJsonValue, JsonParseIsForgiving) {
  Json::Value value;
  // Line and block comments in the input are accepted.
  ASSERT_TRUE(JsonParse("// a comment\n{\"a\": 1 /* another */}", value));
  EXPECT_EQ(value["a"].asInt(), 1);
  // Text after a complete value is ignored rather than rejected.
  ASSERT_TRUE(JsonParse("{\"a\": 2} trailing text", value));
  EXPECT_EQ(value["a"].asInt(), 2);
  // Non-JSON, empty and truncated input all return false.
  EXPECT_FALSE(JsonParse("not json", value));
  EXPECT_FALSE(JsonParse("", value));
  EXPECT_FALSE(JsonParse("{\"a\": ", value));
}

// Nesting deeper than the reader goes makes it give up by throwing; the
// text is then simply not parsable, whoever sent it, and the next text
// parses as usual.
TEST(utilJsonValue, JsonParseTreatsTooDeepNestingAsNotParsable) {
  const int kDeep = 100000;
  const std::string deepArrays = std::string(kDeep, '[') + std::string(kDeep, ']');
  std::string deepObjects;
  for (int i = 0; i < kDeep; ++i) deepObjects += "{\"a\":";
  deepObjects += "1" + std::string(kDeep, '}');
  // Each case nests deeper than the reader accepts: pure arrays, pure objects, an unterminated
  // run, a message shape with the depth inside, and 2000 levels inside an object.
  const std::string cases[] = {
      deepArrays,
      std::string(kDeep, '['),  // cut short as well
      deepObjects,
      "{\"TVL\":{\"Connect\":" + deepArrays + "}}",
      "[{\"a\":" + std::string(2000, '[') + std::string(2000, ']') + "}]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 24));
    // Starting from an object shows that a failed parse resets the target to null rather than
    // leaving it filled.
    Json::Value value(Json::objectValue);
    EXPECT_FALSE(JsonParse(text, value));
    EXPECT_TRUE(value.isNull()) << "nothing half-read is handed on";
    // A normal parse straight after a failure must succeed, so a failure leaves no state behind.
    ASSERT_TRUE(JsonParse("{\"a\": 3}", value));
    EXPECT_EQ(value["a"].asInt(), 3);
  }
  // Nesting a POS or a centre really uses is read.
  Json::Value value;
  // 500 levels are accepted.
  EXPECT_TRUE(JsonParse(std::string(500, '[') + std::string(500, ']'), value));
  EXPECT_TRUE(value.isArray());
}

}  // namespace
