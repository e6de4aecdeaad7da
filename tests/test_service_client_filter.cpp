// Reading "ListenAddress" and "AllowedClients", matching a client address
// against the allow-list, and the limiter that writes each refused address
// at most once a minute.
#include "service/client_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/json_text.h"
#include "support/text_search.h"
#include "util/json_value.h"

namespace {

using std::chrono::seconds;

// Parses text that a case holds as valid; a refusal fails the EXPECT, and the case goes on with
// address 0.
uint32_t ip(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(ParseIPv4(text, &address)) << text;
  return address;
}

TEST(ParseIPv4, TakesDottedQuadsOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001u},
      {"0.0.0.0", true, 0u},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"192.168.1.20", true, 0xC0A80114u},
      {"", false, 0},
      {"127.0.0", false, 0},
      {"127.0.0.1.5", false, 0},
      {"256.0.0.1", false, 0},
      {"127.0.0.01", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"127.1", false, 0},
      {" 127.0.0.1", false, 0},
      {"127.0.0.1 ", false, 0},
      {"localhost", false, 0},
      {"::1", false, 0},
      {"10.0.0.0/8", false, 0},
  };
  for (const Case& c : cases) {
    // 12345 is no case's expected value, so accepted text must write its result.
    uint32_t value = 12345;
    EXPECT_EQ(ParseIPv4(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A NUL inside the text is not the end of it.
  uint32_t value = 0;
  // The length 14 keeps the NUL and the junk, so all 14 bytes must form the address.
  EXPECT_FALSE(ParseIPv4(std::string("127.0.0.1\0junk", 14), &value));
  // IPv4Text turns the number back into the same dotted text.
  EXPECT_EQ(IPv4Text(0xC0A80114u), "192.168.1.20");
}

TEST(ClientFilter, ReadsAddressesAndNetworksWithBlanksAround) {
  struct Case {
    const char* text;
    const char* read;  // text() after parsing; "" admits everyone
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1, 192.168.1.0/24", "127.0.0.1, 192.168.1.0/24"},
      {" \t127.0.0.1 ,192.168.1.0/24\t, 10.0.0.0/8 ", "127.0.0.1, 192.168.1.0/24, 10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"192.168.1.7/32", "192.168.1.7"},
      {"10.0.0.0/08", "10.0.0.0/8"},
  };
  // text() gives the list in one form: blanks dropped, items joined by ", ", a /32 network as a
  // bare address and the prefix without its leading zero; /08 is taken here, while /008 is refused
  // below.
  for (const Case& c : cases) {
    ClientFilter filter;
    std::string why;
    ASSERT_TRUE(filter.parse(c.text, &why)) << c.text << " : " << why;
    EXPECT_EQ(filter.text(), c.read) << c.text;
    // Here restricted() is true exactly when the read list is non-empty.
    EXPECT_EQ(filter.restricted(), std::string(c.read) != "") << c.text;
  }
}

TEST(ClientFilter, RefusesAnItemThatIsNoAddressOrNetworkAndKeepsWhatItHad) {
  struct Case {
    const char* text;
    const char* why;  // part of the reason
  } cases[] = {
      {"abc", "элемент \"abc\" не является адресом IPv4"},
      {"127.0.0.1, localhost", "элемент \"localhost\" не является адресом IPv4"},
      {"127.0.0.1 10.0.0.2", "элемент \"127.0.0.1 10.0.0.2\" не является"},
      {"256.1.1.1", "элемент \"256.1.1.1\" не является"},
      {"/8", "элемент \"/8\" не является"},
      {"10.0.0.0 /8", "элемент \"10.0.0.0 /8\" не является"},
      {"10.0.0.0/33", "в элементе \"10.0.0.0/33\" длина префикса должна быть числом от 0 до 32"},
      {"10.0.0.0/", "длина префикса"},
      {"10.0.0.0/-1", "длина префикса"},
      {"10.0.0.0/+8", "длина префикса"},
      {"10.0.0.0/ 8", "длина префикса"},
      {"10.0.0.0/008", "длина префикса"},
      {"10.0.0.0/8/8", "длина префикса"},
      {"10.0.0.1/8", "в элементе \"10.0.0.1/8\" заданы биты адреса за префиксом /8; сеть "
                     "записывается как 10.0.0.0/8"},
      {"192.168.1.1/24", "сеть записывается как 192.168.1.0/24"},
      {"127.0.0.1/0", "сеть записывается как 0.0.0.0/0"},
      {"127.0.0.1,", "пустой элемент списка"},
      {",127.0.0.1", "пустой элемент списка"},
      {"127.0.0.1, ,10.0.0.1", "пустой элемент списка"},
      {",", "пустой элемент списка"},
  };
  for (const Case& c : cases) {
    ClientFilter filter;
    std::string why;
    // A good list is in force first, so each refusal must leave it working in both text() and
    // admits().
    ASSERT_TRUE(filter.parse("127.0.0.9", &why)) << why;
    EXPECT_FALSE(filter.parse(c.text, &why)) << c.text;
    EXPECT_TRUE(Contains(why, c.why)) << c.text << " : " << why;
    // The bad value changed nothing; a good one after it is taken.
    EXPECT_EQ(filter.text(), "127.0.0.9") << c.text;
    EXPECT_TRUE(filter.admits(ip("127.0.0.9"))) << c.text;
    // A later good value is still taken, so a refusal leaves nothing stuck.
    ASSERT_TRUE(filter.parse("127.0.0.2", &why)) << why;
    EXPECT_EQ(filter.text(), "127.0.0.2");
  }
}

TEST(ClientFilter, AdmitsTheListedAddressesAndNetworksOnly) {
  struct Case {
    const char* list;
    const char* address;
    bool admitted;
  } cases[] = {
      {"", "10.1.2.3", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "0.0.0.0", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "0.0.0.0", true},
      {"0.0.0.0/0", "255.255.255.255", true},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "10.0.0.0", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "9.255.255.255", false},
      {"192.168.1.0/24", "192.168.1.254", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"192.168.1.7/32", "192.168.1.6", false},
      {"128.0.0.0/1", "200.0.0.1", true},
      {"128.0.0.0/1", "127.255.255.255", false},
      {"127.0.0.2/31", "127.0.0.3", true},
      {"127.0.0.2/31", "127.0.0.4", false},
      {"127.0.0.1, 192.168.1.0/24", "192.168.1.77", true},
      {"127.0.0.1, 192.168.1.0/24", "127.0.0.1", true},
      {"127.0.0.1, 192.168.1.0/24", "192.168.0.77", false},
  };
  for (const Case& c : cases) {
    ClientFilter filter;
    std::string why;
    ASSERT_TRUE(filter.parse(c.list, &why)) << c.list << " : " << why;
    EXPECT_EQ(filter.admits(ip(c.address)), c.admitted) << c.list << " / " << c.address;
  }
}

TEST(ReadListenerSettings, ReadsBothKeysOrNamesTheOneThatCannotBeRead) {
  struct Case {
    const char* conf;
    int status;
    const char* address;  // when read
    const char* clients;  // when read
    const char* error;    // part of the line otherwise
  } cases[] = {
      {R"({})", 0, "", "", ""},
      {R"({"ListenAddress": null, "AllowedClients": null})", 0, "", "", ""},
      {R"({"ListenAddress": "", "AllowedClients": "  "})", 0, "", "", ""},
      {R"({"ListenAddress": " 127.0.0.1 ", "AllowedClients": "127.0.0.1, 192.168.1.0/24"})", 0,
       "127.0.0.1", "127.0.0.1, 192.168.1.0/24", ""},
      {R"({"ListenAddress": "0.0.0.0"})", 0, "0.0.0.0", "", ""},
      {R"({"ListenAddress": "abc"})", 1, "", "",
       "Неверное значение ключа ListenAddress : \"abc\" : ожидается один адрес IPv4 вида "
       "127.0.0.1"},
      {R"({"ListenAddress": "127.0.0.1:54122"})", 1, "", "",
       "ListenAddress : \"127.0.0.1:54122\" :"},
      {R"({"ListenAddress": "127.0.0.0/8"})", 1, "", "", "ListenAddress : \"127.0.0.0/8\" :"},
      {R"({"ListenAddress": "127.0.0.1, 127.0.0.2"})", 1, "", "", "ListenAddress"},
      {R"({"ListenAddress": 2130706433})", 1, "", "",
       "Неверное значение ключа ListenAddress : 2130706433 : ожидается текст, например "
       "\"127.0.0.1\""},
      {R"({"ListenAddress": ["127.0.0.1"]})", 1, "", "", "ListenAddress : [\"127.0.0.1\"] :"},
      {R"({"ListenAddress": true})", 1, "", "", "ListenAddress : true :"},
      {R"({"AllowedClients": "10.0.0.1/8"})", 1, "", "",
       "Неверное значение ключа AllowedClients : \"10.0.0.1/8\" : в элементе \"10.0.0.1/8\" "
       "заданы биты"},
      {R"({"AllowedClients": "127.0.0.1, кассa"})", 1, "", "",
       "AllowedClients : \"127.0.0.1, кассa\" : элемент \"кассa\" не является"},
      {R"({"AllowedClients": ["127.0.0.1"]})", 1, "", "",
       "AllowedClients : [\"127.0.0.1\"] : ожидается текст, например \"127.0.0.1, "
       "192.168.1.0/24\""},
      {R"({"AllowedClients": {"a": "127.0.0.1"}})", 1, "", "", "AllowedClients : {\"a\""},
      {R"({"AllowedClients": 0})", 1, "", "", "AllowedClients : 0 :"},
      // The first key that cannot be read is named.
      {R"({"ListenAddress": "x", "AllowedClients": "y"})", 1, "", "", "ListenAddress : \"x\""},
  };
  for (const Case& c : cases) {
    ListenerSettings settings;
    // "kept" must survive any failing read, so a failure must leave address unchanged; on success
    // a missing, null, empty or blank key reads as empty, and blanks around ListenAddress are cut.
    settings.address = "kept";
    std::string error;
    // The error has the form key : value as JSON : reason, so strings keep their quotes and arrays
    // their brackets; ListenAddress takes exactly one address, with no port, prefix or second
    // item.
    EXPECT_EQ(ReadListenerSettings(ParseJson(c.conf), &settings, &error), c.status) << c.conf;
    if (c.status == 0) {
      EXPECT_EQ(settings.address, c.address) << c.conf;
      EXPECT_EQ(settings.clients.text(), c.clients) << c.conf;
    } else {
      EXPECT_TRUE(Contains(error, c.error)) << c.conf << "\n" << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
      EXPECT_EQ(settings.address, "kept") << c.conf;
    }
  }
}

TEST(ReadListenerSettings, AVeryLongValueIsCutInTheLineAtACharacterBoundary) {
  Json::Value conf(Json::objectValue);
  // Two bytes a letter, the first at an odd offset of the quoted text: a
  // cut after a fixed count of bytes falls inside a letter.
  std::string list = "127.0.0.1,  ";
  // A 12-byte prefix and 500 words of three two-byte letters make a value of 3012 bytes, which the
  // line must shorten to under 700 bytes, with an ellipsis.
  for (int i = 0; i < 500; ++i) list += "кас";
  conf["AllowedClients"] = list;
  ListenerSettings settings;
  std::string error;
  ASSERT_EQ(ReadListenerSettings(conf, &settings, &error), 1);
  EXPECT_LT(error.size(), 700u) << error;
  EXPECT_TRUE(Contains(error, "…")) << error;
  // Every byte sequence in the line is whole UTF-8.
  Json::Value back(error);
  EXPECT_EQ(JsonOut(back, false).find("\xEF\xBF\xBD"), std::string::npos) << error;
}

// A clock the test moves by hand.
class FakeClock {
 public:
  RefusalLog::Now now() {
    // The callable keeps this, so the FakeClock must outlive every RefusalLog given it; each call
    // reads the current elapsed_ as a time since the clock's epoch.
    return [this] { return RefusalLog::Clock::time_point(elapsed_); };
  }
  void advance(RefusalLog::Clock::duration by) { elapsed_ += by; }

 private:
  RefusalLog::Clock::duration elapsed_{std::chrono::hours(1)};
};

TEST(RefusalLog, WritesEachAddressOnceAMinuteWithTheCountKeptOut) {
  FakeClock clock;
  RefusalLog log(RefusalLog::kDefaultCapacity, seconds(60), clock.now());
  const uint32_t a = ip("10.0.0.5");
  const uint32_t b = ip("10.0.0.6");
  // 99 stands for unset: it is reset before each note, so a written refusal must store its own
  // count.
  unsigned long unwritten = 99;

  struct Step {
    int advance;  // seconds before the refusal
    uint32_t address;
    bool written;
    unsigned long unwritten;  // when written
  } steps[] = {
      {0, a, true, 0},     // first refusal of a
      {0, a, false, 0},    // again at once
      {30, a, false, 0},   // within the minute
      {0, b, true, 0},     // another address is its own
      {29, a, false, 0},   // 59 s after a's line
      {1, a, true, 3},     // 60 s: written, with the three kept out
      {1, a, false, 0},    // and the minute starts again
      {59, a, true, 1},    //
      {600, b, true, 0},   // b was kept out never
  };
  // Trace for a, starting at t: written at t, kept out at t, t+30 and t+59, so at t+60 it is
  // written with 3; the minute restarts there, so t+61 is kept out and t+120 is written with 1. b,
  // written at t+30, is next seen at t+720.
  for (const Step& s : steps) {
    clock.advance(seconds(s.advance));
    unwritten = 99;
    EXPECT_EQ(log.note(s.address, &unwritten), s.written) << IPv4Text(s.address);
    if (s.written) {
      EXPECT_EQ(unwritten, s.unwritten) << IPv4Text(s.address);
    }
  }
  // One entry per distinct address.
  EXPECT_EQ(log.size(), 2u);
}

TEST(RefusalLog, RemembersABoundedNumberOfAddressesDroppingTheOneWrittenLongestAgo) {
  FakeClock clock;
  RefusalLog small(3, seconds(60), clock.now());
  const uint32_t a = ip("10.0.0.1"), b = ip("10.0.0.2"), c = ip("10.0.0.3"), d = ip("10.0.0.4");
  for (uint32_t address : {a, b, c}) {
    // nullptr is passed where no count is wanted; a, b and c are written one second apart.
    EXPECT_TRUE(small.note(address, nullptr));
    clock.advance(seconds(1));
  }
  EXPECT_TRUE(small.note(d, nullptr));  // a leaves: it was written longest ago
  EXPECT_EQ(small.size(), 3u);
  EXPECT_FALSE(small.note(b, nullptr));
  EXPECT_FALSE(small.note(c, nullptr));
  EXPECT_FALSE(small.note(d, nullptr));
  // These notes fall at the same instant: a comes back and drops b, now the entry written longest
  // ago, and b in turn drops c.
  EXPECT_TRUE(small.note(a, nullptr)) << "a was forgotten and is new again";
  EXPECT_FALSE(small.note(c, nullptr)) << "b made room for a";
  EXPECT_TRUE(small.note(b, nullptr));
  EXPECT_EQ(small.size(), 3u);

  // The default table, against a network presenting many addresses.
  RefusalLog standard(RefusalLog::kDefaultCapacity, seconds(60), clock.now());
  EXPECT_EQ(RefusalLog::kDefaultCapacity, 256u);
  // 5000 addresses a millisecond apart fill the 256-entry table many times over, and each is new
  // when seen.
  for (uint32_t i = 0; i < 5000; ++i) {
    EXPECT_TRUE(standard.note(0x0A000000u + i, nullptr));
    clock.advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(standard.size(), 256u);
  // The last 256 indices (4744 to 4999) are the newest; a kept-out note does not change an entry's
  // time, so all of them stay.
  for (uint32_t i = 5000 - 256; i < 5000; ++i) {
    EXPECT_FALSE(standard.note(0x0A000000u + i, nullptr)) << "the newest 256 are remembered";
  }
  // 4743 has been forgotten, so noting it writes it again and drops 4744, leaving the size at 256.
  EXPECT_TRUE(standard.note(0x0A000000u + 5000 - 257, nullptr)) << "the one before them is not";
  EXPECT_EQ(standard.size(), 256u);
}

TEST(RefusalLog, ManyThreadsWriteEachAddressOnce) {
  FakeClock clock;  // never moved while the threads run
  RefusalLog log(RefusalLog::kDefaultCapacity, seconds(60), clock.now());
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  // Eight threads each note the same 64 addresses 200 times; with the clock still and 64 below the
  // capacity, exactly one note per address may be written, so the check and the record in note()
  // must not interleave.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (uint32_t i = 0; i < 64; ++i) {
          if (log.note(0xC0A80100u + i, nullptr)) written.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(written.load(), 64);
  EXPECT_EQ(log.size(), 64u);
}

}  // namespace
