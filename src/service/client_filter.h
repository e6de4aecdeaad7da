// Who may reach the POS port: the address the listener binds to
// ("ListenAddress"), the hosts whose connections are served
// ("AllowedClients"), and the limiter that keeps a host knocking again and
// again from filling the logs with its refusals.
//
// "ListenAddress" is one IPv4 address in dotted-quad form. "AllowedClients"
// is a comma-separated list of such addresses and of networks "A.B.C.D/N"
// (N from 0 to 32); blanks around the items are allowed. Either key left
// out, null or blank keeps its default: every local address, every client.
// A network whose address has bits set beyond its prefix ("10.0.0.1/8") is
// refused rather than read as 10.0.0.0/8: the operator may have meant the
// one host, and guessing the wider network would let sixteen million hosts
// send money commands.
//
// Addresses are held as 32-bit numbers in host byte order.
#ifndef NORVALEN_SERVICE_CLIENT_FILTER_H_
#define NORVALEN_SERVICE_CLIENT_FILTER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

// Reads a dotted-quad IPv4 address as inet_pton does: four decimal parts,
// no leading zeros, nothing before or after. False when `text` is not one.
bool ParseIPv4(const std::string& text, uint32_t* address);

// The dotted-quad text of `address`.
std::string IPv4Text(uint32_t address);

// One network of the allow-list; a single address is a network of prefix 32.
struct ClientNetwork {
  uint32_t network = 0;  // no bits set beyond the prefix
  int prefix = 32;       // 0..32
};

// The allow-list. Copyable; a const object may be read from any thread.
class ClientFilter {
 public:
  // Admits every address.
  ClientFilter() = default;

  // Reads an "AllowedClients" value. Blank text admits every address. On a
  // bad item returns false with the reason in `*why` (Russian, naming the
  // item) and leaves the filter as it was.
  bool parse(const std::string& text, std::string* why);

  // True when only the listed networks are admitted.
  bool restricted() const { return !networks_.empty(); }
  bool admits(uint32_t address) const;

  // The list as read: "127.0.0.1, 192.168.1.0/24" (a single address
  // without "/32"); "" when every address is admitted.
  std::string text() const;

 private:
  std::vector<ClientNetwork> networks_;
};

// Where the POS server listens and whom it serves.
struct ListenerSettings {
  std::string address;  // dotted quad; "" listens on every local address
  ClientFilter clients;
};

// Reads "ListenAddress" and "AllowedClients" from the configuration object
// `conf`. A key that is absent, null or blank keeps its default. Returns 0
// when both read; otherwise 1 with `*error` one Russian line that names the
// key, its value as written and what is wrong, and `*settings` untouched.
// A value that is not text (a number, an array) is refused too: an
// allow-list silently ignored would open the port.
int ReadListenerSettings(const Json::Value& conf, ListenerSettings* settings, std::string* error);

// Decides which refusals are written to the logs: each refused address at
// most once per period. It remembers at most `capacity` addresses; a new
// one beyond that takes the place of the one written longest ago, so a
// network presenting many addresses costs bounded memory (an address
// pushed out may then be written again within its period). Safe to call
// from several threads.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::chrono::seconds kDefaultPeriod{60};

  // `now` null reads Clock::now(); tests hand in their own clock.
  explicit RefusalLog(std::size_t capacity = kDefaultCapacity,
                      std::chrono::seconds period = kDefaultPeriod, Now now = nullptr);

  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // Counts one refusal of `address`. True when it is to be written now: the
  // address is new, or `period` has passed since its refusal was last
  // written. Then `*unwritten` (when not null) is the number of its
  // refusals kept out of the logs since that last line.
  bool note(uint32_t address, unsigned long* unwritten);

  // The addresses remembered now; never more than the capacity.
  std::size_t size() const;

 private:
  struct Entry {
    uint32_t address;
    Clock::time_point written;
    unsigned long unwritten;
  };

  const std::size_t capacity_;
  const Clock::duration period_;
  const Now now_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

#endif  // NORVALEN_SERVICE_CLIENT_FILTER_H_
