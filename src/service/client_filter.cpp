/*
 * Reads the listener's address and its client allow-list from the configuration, tests peer
 * addresses against that list, and limits how often a refused address is logged.
 * ReadListenerSettings takes both keys through key_text and checks the address with ParseIPv4. It
 * hands the list to ClientFilter::parse, which splits it on commas and checks each item with
 * parse_item. admits then masks a peer with mask_of against each stored network. Error lines quote
 * the bad value through quoted. RefusalLog keeps a small mutex-guarded table of addresses and of
 * when each was last written.
 */
#include "service/client_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "util/json_value.h"

namespace {

const char* const kBlanks = " \t\r\n";

// A value quoted in an error line is cut here: the line must stay one
// readable line whatever the file holds.
const std::size_t kQuotedMax = 160;

// A text that is all blanks gives ""; otherwise the length runs to the last non-blank, so "  ab
// \n" gives "ab".
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

// `value` as it reads in JSON ("abc" with its quotes, 127, [..]), cut at a
// character boundary when long.
std::string quoted(const Json::Value& value) {
  // Any trailing line breaks from JsonOut are dropped so the quote stays inside one line.
  std::string text = JsonOut(value, false);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() <= kQuotedMax) return text;
  // The cut steps back over UTF-8 continuation bytes (10xxxxxx) so a multibyte character is
  // dropped whole, never split; if byte 160 continues a two-byte letter, the cut moves to 159 and
  // the letter is left out.
  std::size_t cut = kQuotedMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

std::string quoted(const std::string& text) { return quoted(Json::Value(text)); }

// Prefix 24 gives 0xFFFFFF00 and prefix 32 gives all ones.
uint32_t mask_of(int prefix) {
  // A shift by 32 is undefined: /0 is spelt out.
  return prefix == 0 ? 0u : ~0u << (32 - prefix);
}

// The prefix length of "A.B.C.D/N": one or two decimal digits, 0 to 32.
bool parse_prefix(const std::string& text, int* prefix) {
  // Only one or two digits pass, so from_chars cannot fail or overflow; "07" reads as 7 and "33"
  // is refused.
  if (text.empty() || text.size() > 2) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 32) return false;
  *prefix = value;
  return true;
}

// One item of the list, already trimmed; false with the reason in `*why`.
bool parse_item(const std::string& item, ClientNetwork* out, std::string* why) {
  // With no slash, substr(0, npos) takes the whole item and the prefix stays 32, a single host.
  const std::size_t slash = item.find('/');
  uint32_t address = 0;
  if (!ParseIPv4(item.substr(0, slash), &address)) {
    *why = "элемент " + quoted(item) + " не является адресом IPv4 или сетью вида 192.168.1.0/24";
    return false;
  }
  int prefix = 32;
  if (slash != std::string::npos && !parse_prefix(item.substr(slash + 1), &prefix)) {
    *why = "в элементе " + quoted(item) + " длина префикса должна быть числом от 0 до 32";
    return false;
  }
  const uint32_t network = address & mask_of(prefix);
  if (network != address) {
    *why = "в элементе " + quoted(item) + " заданы биты адреса за префиксом /" +
           std::to_string(prefix) + "; сеть записывается как " + IPv4Text(network) + "/" +
           std::to_string(prefix);
    return false;
  }
  out->network = network;
  out->prefix = prefix;
  return true;
}

std::string bad_value(const char* key, const Json::Value& value, const std::string& why) {
  return std::string("Неверное значение ключа ") + key + " : " + quoted(value) + " : " + why;
}

// The member `key` of `conf` as text. False with `*error` set when it is
// there but not text; absent and null read as "".
bool key_text(const Json::Value& conf, const char* key, const char* example, std::string* text,
              std::string* error) {
  text->clear();
  // A configuration that is not an object reads as if every key were absent.
  if (!conf.isObject() || !conf.isMember(key)) return true;
  const Json::Value& value = conf[key];
  if (value.isNull()) return true;
  if (!value.isString()) {
    *error = bad_value(key, value, std::string("ожидается текст, например \"") + example + "\"");
    return false;
  }
  *text = value.asString();
  return true;
}

}  // namespace

bool ParseIPv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  // A NUL inside the text would end it early for inet_pton.
  if (text.find('\0') != std::string::npos) return false;
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

std::string IPv4Text(uint32_t address) {
  in_addr value{};
  value.s_addr = htonl(address);
  // INET_ADDRSTRLEN holds the longest dotted quad with its NUL.
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &value, text, sizeof(text));
  return text;
}

bool ClientFilter::parse(const std::string& text, std::string* why) {
  // Networks go into a local vector that is swapped in only on success, so a failed parse leaves
  // the filter as it was.
  std::vector<ClientNetwork> networks;
  // Blank text skips the loop and installs an empty list, which admits everyone.
  if (!trimmed(text).empty()) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t comma = text.find(',', begin);
      const std::size_t end = comma == std::string::npos ? text.size() : comma;
      const std::string item = trimmed(text.substr(begin, end - begin));
      if (item.empty()) {
        *why = "пустой элемент списка (лишняя запятая)";
        return false;
      }
      ClientNetwork network;
      if (!parse_item(item, &network, why)) return false;
      networks.push_back(network);
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
  }
  networks_.swap(networks);
  return true;
}

bool ClientFilter::admits(uint32_t address) const {
  // An empty list admits every address; a /0 network masks every address to 0 and admits them all
  // too.
  if (networks_.empty()) return true;
  return std::any_of(networks_.begin(), networks_.end(), [address](const ClientNetwork& n) {
    return (address & mask_of(n.prefix)) == n.network;
  });
}

std::string ClientFilter::text() const {
  std::string out;
  for (const ClientNetwork& n : networks_) {
    if (!out.empty()) out += ", ";
    out += IPv4Text(n.network);
    // A single host prints without "/32", the same form parse accepts.
    if (n.prefix != 32) out += "/" + std::to_string(n.prefix);
  }
  return out;
}

int ReadListenerSettings(const Json::Value& conf, ListenerSettings* settings, std::string* error) {
  std::string address;
  if (!key_text(conf, "ListenAddress", "127.0.0.1", &address, error)) return 1;
  address = trimmed(address);
  uint32_t parsed = 0;
  // A blank address stays "" and skips the IPv4 check.
  if (!address.empty() && !ParseIPv4(address, &parsed)) {
    *error = bad_value("ListenAddress", conf["ListenAddress"],
                       "ожидается один адрес IPv4 вида 127.0.0.1");
    return 1;
  }

  std::string list;
  if (!key_text(conf, "AllowedClients", "127.0.0.1, 192.168.1.0/24", &list, error)) return 1;
  ClientFilter clients;
  std::string why;
  if (!clients.parse(list, &why)) {
    *error = bad_value("AllowedClients", conf["AllowedClients"], why);
    return 1;
  }

  // settings is written only after both keys have read, so any error leaves it untouched.
  settings->address = address;
  settings->clients = clients;
  return 0;
}

// Capacity is raised to at least 1, so the replacing branch of note always has an entry for
// min_element.
RefusalLog::RefusalLog(std::size_t capacity, std::chrono::seconds period, Now now)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      period_(period),
      now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

bool RefusalLog::note(uint32_t address, unsigned long* unwritten) {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [address](const Entry& e) { return e.address == address; });
  if (found != entries_.end()) {
    // Within the period the refusal is only counted and *unwritten is not set. With a 60 s period,
    // written at t=0 and refused at t=10 and t=30, a refusal at t=61 returns true with *unwritten
    // 2 and resets the count.
    if (now - found->written < period_) {
      ++found->unwritten;
      return false;
    }
    if (unwritten != nullptr) *unwritten = found->unwritten;
    found->written = now;
    found->unwritten = 0;
    return true;
  }
  if (unwritten != nullptr) *unwritten = 0;
  const Entry entry{address, now, 0};
  // When the table is full, the new address overwrites the entry written longest ago, and that
  // entry's unwritten count is lost.
  if (entries_.size() < capacity_) {
    entries_.push_back(entry);
  } else {
    *std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.written < b.written;
    }) = entry;
  }
  return true;
}

std::size_t RefusalLog::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}
