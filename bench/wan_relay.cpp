// norvalen-wan-relay: a TCP relay that puts a wide-area round trip between
// the daemon and tavrel-sim, so that the benchmark (scripts/bench --rtt)
// can show what the centre calls cost on a register far from its centre.
//
//   norvalen-wan-relay --rtt MS --upstream HOST:PORT [--port N] [--cap BYTES]
//
// It listens on 127.0.0.1, port N (0, the default, picks a free one), and
// prints "norvalen-wan-relay listening on 127.0.0.1:<port>" once it does.
// For each accepted connection it waits one whole round trip before it
// connects upstream and reads anything from the client: that is what the
// TCP handshake with a distant centre costs. From then on every chunk it
// reads, either way, is written to the other side half a round trip later,
// in order; the two directions have queues of their own, so neither waits
// for the other. It never looks at the bytes, so TLS passes through as it
// is.
//
// An end of stream is passed on in its place in the stream (the other
// side's write half is shut), and a connection ends when both directions
// have ended; an error on either side closes both at once. At most
// --cap bytes (default 1 MiB) wait in each direction of a connection; while
// they do, that side is not read, so the peers' own buffers fill and they
// slow down, and the relay's memory stays bounded.
//
// SIGTERM or SIGINT stops it with exit status 0. Exit status 2: a bad
// option; 1: it cannot listen or the upstream name does not resolve.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const size_t kReadBytes = 64 * 1024;
const size_t kDefaultCap = 1024 * 1024;
// A full descriptor table (or a similar passing failure of accept) pauses
// accepting for this long instead of spinning on the listening socket.
const std::chrono::milliseconds kAcceptPause(100);

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Options {
  Clock::duration rtt{};
  std::string upstreamHost;
  std::string upstreamPort;
  int port = 0;
  size_t cap = kDefaultCap;
};

bool ParseOptions(int argc, char** argv, Options* opt) {
  bool haveRtt = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--rtt") {
      const double ms = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(ms >= 0 && ms <= 600000)) return false;
      opt->rtt = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(ms));
      haveRtt = true;
    } else if (arg == "--upstream") {
      const std::string text = value;
      const size_t colon = text.rfind(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
      opt->upstreamHost = text.substr(0, colon);
      opt->upstreamPort = text.substr(colon + 1);
    } else if (arg == "--port") {
      const long port = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || port < 0 || port > 65535) return false;
      opt->port = static_cast<int>(port);
    } else if (arg == "--cap") {
      const long long cap = std::strtoll(value, &end, 10);
      if (end == value || *end != '\0' || cap < 1 || cap > (1LL << 30)) return false;
      opt->cap = static_cast<size_t>(cap);
    } else {
      return false;
    }
  }
  return haveRtt && !opt->upstreamHost.empty();
}

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Acknowledges what was read at once. Without it the relay's own delayed
// acknowledgements (up to 40 ms) would hold back a peer that writes a
// response in two pieces under Nagle's rule: a delay no real path between
// the two would add on top of its round trip. Linux clears it again after
// a while, so it is set after every read.
void QuickAck(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Bytes read from one side, due on the other side at `due`. `end` stands
// for the end of stream instead of bytes.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
  size_t sent = 0;
  bool end = false;
};

// One direction of a connection: what was read from `from` and waits to
// be written to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  size_t queued = 0;        // bytes in `queue` not yet written
  bool readEnded = false;   // `from` has ended its stream
  bool writeShut = false;   // ... and that end has reached `to`
  bool blocked = false;     // `to` took no more; wait until it is writable
};

// One accepted connection and its upstream.
struct Link {
  enum State { kWaiting, kConnecting, kOpen };
  Fd client;
  Fd upstream;
  State state = kWaiting;
  Clock::time_point connectAt;  // one round trip after the accept
  Direction up;                 // client -> upstream
  Direction down;               // upstream -> client
  bool dead = false;
};

class Relay {
 public:
  Relay(const Options& opt, const addrinfo* upstream) : opt_(opt), upstream_(upstream) {}

  // Listens; false with a message on standard error when it cannot.
  bool listenOn(int port);
  int port() const { return port_; }
  // Runs until SIGTERM or SIGINT.
  void run();

 private:
  void acceptAll(Clock::time_point now);
  void startUpstream(Link* link);
  void finishConnect(Link* link);
  void readSide(Link* link, Direction* dir, Clock::time_point now);
  void flush(Link* link, Direction* dir, Clock::time_point now);
  bool wantsRead(const Direction& dir) const {
    return !dir.readEnded && dir.queued < opt_.cap;
  }

  const Options& opt_;
  const addrinfo* upstream_;
  Fd listener_;
  int port_ = 0;
  std::list<Link> links_;
  Clock::time_point acceptResume_{};
};

bool Relay::listenOn(int port) {
  listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener_.get() < 0) return false;
  const int on = 1;
  setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_.get(), 128) != 0 ||
      getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "norvalen-wan-relay: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

void Relay::acceptAll(Clock::time_point now) {
  for (;;) {
    const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) acceptResume_ = now + kAcceptPause;
      return;
    }
    links_.emplace_back();
    Link& link = links_.back();
    link.client.reset(fd);
    NoDelay(fd);
    link.connectAt = now + opt_.rtt;
  }
}

void Relay::startUpstream(Link* link) {
  link->upstream.reset(
      socket(upstream_->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (link->upstream.get() < 0) {
    link->dead = true;
    return;
  }
  NoDelay(link->upstream.get());
  if (connect(link->upstream.get(), upstream_->ai_addr, upstream_->ai_addrlen) == 0) {
    finishConnect(link);
  } else if (errno == EINPROGRESS) {
    link->state = Link::kConnecting;
  } else {
    std::fprintf(stderr, "norvalen-wan-relay: upstream: %s\n", std::strerror(errno));
    link->dead = true;
  }
}

void Relay::finishConnect(Link* link) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(link->upstream.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error != 0) {
    std::fprintf(stderr, "norvalen-wan-relay: upstream: %s\n", std::strerror(error));
    link->dead = true;
    return;
  }
  link->state = Link::kOpen;
  link->up.from = link->client.get();
  link->up.to = link->upstream.get();
  link->down.from = link->upstream.get();
  link->down.to = link->client.get();
}

void Relay::readSide(Link* link, Direction* dir, Clock::time_point now) {
  char buffer[kReadBytes];
  const size_t room = std::min(kReadBytes, opt_.cap - dir->queued);
  const ssize_t n = recv(dir->from, buffer, room, 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) link->dead = true;
    return;
  }
  Chunk chunk;
  chunk.due = now + opt_.rtt / 2;
  if (n == 0) {
    dir->readEnded = true;
    chunk.end = true;
  } else {
    QuickAck(dir->from);
    chunk.bytes.assign(buffer, static_cast<size_t>(n));
    dir->queued += static_cast<size_t>(n);
  }
  dir->queue.push_back(std::move(chunk));
}

void Relay::flush(Link* link, Direction* dir, Clock::time_point now) {
  dir->blocked = false;
  while (!dir->queue.empty() && dir->queue.front().due <= now) {
    Chunk& chunk = dir->queue.front();
    if (chunk.end) {
      shutdown(dir->to, SHUT_WR);
      dir->writeShut = true;
      dir->queue.pop_front();
      continue;
    }
    const ssize_t n = send(dir->to, chunk.bytes.data() + chunk.sent,
                           chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        dir->blocked = true;
      } else if (errno != EINTR) {
        link->dead = true;
      }
      return;
    }
    chunk.sent += static_cast<size_t>(n);
    dir->queued -= static_cast<size_t>(n);
    if (chunk.sent == chunk.bytes.size()) dir->queue.pop_front();
  }
}

void Relay::run() {
  std::vector<pollfd> fds;
  // For each pollfd after the listener: its link, and whether it is the
  // upstream descriptor.
  std::vector<std::pair<Link*, bool>> owners;
  sigset_t unblocked;
  sigemptyset(&unblocked);

  while (!g_stop) {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> wake;
    auto wakeAt = [&wake](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };

    for (Link& link : links_) {
      if (link.state == Link::kWaiting && link.connectAt <= now) startUpstream(&link);
      if (link.state != Link::kOpen || link.dead) continue;
      flush(&link, &link.up, now);
      if (!link.dead) flush(&link, &link.down, now);
      if (link.up.writeShut && link.down.writeShut) link.dead = true;
    }
    links_.remove_if([](const Link& link) { return link.dead; });

    fds.clear();
    owners.clear();
    const bool accepting = now >= acceptResume_;
    fds.push_back({listener_.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
    if (!accepting) wakeAt(acceptResume_);
    for (Link& link : links_) {
      if (link.state == Link::kWaiting) {
        wakeAt(link.connectAt);
        continue;
      }
      if (link.state == Link::kConnecting) {
        fds.push_back({link.upstream.get(), POLLOUT, 0});
        owners.emplace_back(&link, true);
        continue;
      }
      short clientEvents = 0, upstreamEvents = 0;
      if (wantsRead(link.up)) clientEvents |= POLLIN;
      if (wantsRead(link.down)) upstreamEvents |= POLLIN;
      if (link.up.blocked) upstreamEvents |= POLLOUT;
      if (link.down.blocked) clientEvents |= POLLOUT;
      for (const Direction* dir : {&link.up, &link.down}) {
        if (!dir->blocked && !dir->queue.empty()) wakeAt(dir->queue.front().due);
      }
      // A descriptor with nothing asked of it is left out, so that a hang-up
      // it reports cannot wake the loop again and again while its side waits
      // under the cap.
      if (clientEvents != 0) {
        fds.push_back({link.client.get(), clientEvents, 0});
        owners.emplace_back(&link, false);
      }
      if (upstreamEvents != 0) {
        fds.push_back({link.upstream.get(), upstreamEvents, 0});
        owners.emplace_back(&link, true);
      }
    }

    timespec timeout{};
    timespec* limit = nullptr;
    if (wake) {
      // Rounded up to the microsecond, so that the loop never wakes just
      // before a chunk is due and spins.
      const auto wait = std::chrono::ceil<std::chrono::microseconds>(*wake - now);
      const long long us = std::max<long long>(wait.count(), 0);
      timeout.tv_sec = static_cast<time_t>(us / 1000000);
      timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
      limit = &timeout;
    }
    if (ppoll(fds.data(), fds.size(), limit, &unblocked) < 0) continue;  // EINTR: a signal

    now = Clock::now();
    for (size_t i = 1; i < fds.size(); ++i) {
      const short got = fds[i].revents;
      if (got == 0) continue;
      Link* link = owners[i - 1].first;
      const bool isUpstream = owners[i - 1].second;
      if (link->dead) continue;
      if (link->state == Link::kConnecting) {
        finishConnect(link);
        continue;
      }
      if (got & POLLNVAL) {
        link->dead = true;
        continue;
      }
      // Reading comes first: it takes in what the peer sent before any
      // error, or meets the error itself. POLLOUT needs nothing here: the
      // next round writes what is due.
      Direction* in = isUpstream ? &link->down : &link->up;
      if ((fds[i].events & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR))) {
        readSide(link, in, now);
      } else if (got & (POLLERR | POLLHUP)) {
        // Waiting to write to a side that has gone: the write fails next
        // round and ends the link.
        Direction* out = isUpstream ? &link->up : &link->down;
        out->blocked = false;
      }
    }
    if (fds[0].revents & POLLIN) acceptAll(now);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fputs(
        "usage: norvalen-wan-relay --rtt MS --upstream HOST:PORT [--port N] [--cap BYTES]\n",
        stderr);
    return 2;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* upstream = nullptr;
  const int gai =
      getaddrinfo(opt.upstreamHost.c_str(), opt.upstreamPort.c_str(), &hints, &upstream);
  if (gai != 0) {
    std::fprintf(stderr, "norvalen-wan-relay: %s:%s: %s\n", opt.upstreamHost.c_str(),
                 opt.upstreamPort.c_str(), gai_strerror(gai));
    return 1;
  }

  // SIGTERM and SIGINT are blocked except while the loop waits, so that a
  // stop request is never lost between a check and the wait.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  int status = 1;
  {
    Relay relay(opt, upstream);
    if (relay.listenOn(opt.port)) {
      std::printf("norvalen-wan-relay listening on 127.0.0.1:%d\n", relay.port());
      std::fflush(stdout);
      relay.run();
      status = 0;
    }
  }
  freeaddrinfo(upstream);
  return status;
}
