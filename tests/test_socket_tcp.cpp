// The socket layer against real connections on loopback.
#include "socket/socket.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tcp_client.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Counts the entries of /proc/self/fd, so that a test can compare a count taken before a step with
// one taken after it; -1 when the directory cannot be opened.
int open_descriptor_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;  // the same offset ("." "..", the directory's own) each time
}

// Builds the text a SocketException carries when it appends the system's reason: the message, a
// colon and a space, then strerror of the given number, as SystemTextOnlyWhenAsked checks.
std::string with_system_text(const char* message, int error_number) {
  return std::string(message) + ": " + std::strerror(error_number);
}

// A listening socket on a port that was free a moment ago; the port can be
// taken by someone else in between, hence the retries.
std::unique_ptr<TCPServerSocket> listen_anywhere(int* port) {
  // Each of the 20 attempts asks for a new port; a SocketException from the constructor means the
  // port was taken in the meantime, so the loop moves on.
  for (int attempt = 0; attempt < 20; ++attempt) {
    *port = FindFreeTcpPort();
    try {
      return std::make_unique<TCPServerSocket>(static_cast<unsigned short>(*port), 3);
    } catch (const SocketException&) {
    }
  }
  // Reached only after every attempt failed; callers assert on the null.
  return nullptr;
}

// One accepted connection from a TcpClient.
struct Connection {
  std::unique_ptr<TCPServerSocket> server;
  TcpClient client;
  // The server's end of the connection as returned by accept; the tests send and receive on it
  // while the client plays the peer.
  std::unique_ptr<TCPSocket> accepted;
  // Filled in by listen_anywhere and reused by tests that bind the same port again.
  int port = 0;
};

// The ASSERTs here leave only this helper on failure, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test as well. The client connects before accept is called;
// the listener's queue holds the connection until then.
void connect_pair(Connection* pair) {
  pair->server = listen_anywhere(&pair->port);
  ASSERT_NE(pair->server, nullptr);
  ASSERT_TRUE(pair->client.connect(pair->port));
  pair->accepted = pair->server->accept();
  ASSERT_NE(pair->accepted, nullptr);
}

// The getsockname result is not checked; if it failed, the zeroed address gives port 0.
unsigned short local_port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(TCPServerSocket, PortInUseThrowsBindTextAndLeavesNoDescriptor) {
  int port = 0;
  std::unique_ptr<TCPServerSocket> first = listen_anywhere(&port);
  ASSERT_NE(first, nullptr);

  // Counted after the first listener exists, so any difference comes only from the failed second
  // construction, which must close the socket it made.
  const int before = open_descriptor_count();
  std::string text;
  try {
    TCPServerSocket second(static_cast<unsigned short>(port), 3);
    FAIL() << "a second listener on the same port was created";
  } catch (const SocketException& failure) {
    text = failure.what();
  }
  EXPECT_EQ(text, with_system_text("Ошибка привязки к номеру порта", EADDRINUSE));
  EXPECT_EQ(open_descriptor_count(), before);
}

// A restarted daemon binds at once although its last connections still
// wait out TCP's closing time on the port; a listener on the port keeps it
// (see PortInUseThrowsBindTextAndLeavesNoDescriptor).
TEST(TCPServerSocket, BindsWhileAnEarlierConnectionOnThePortIsClosing) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  pair.accepted.reset();  // the server's end closes first and goes to TIME_WAIT
  // Waits until the client sees the server's close, so the server's end has sent its FIN before
  // the client closes its own.
  ASSERT_TRUE(pair.client.isClosedByPeer(seconds(5)));
  pair.client.close();
  pair.server.reset();
  std::this_thread::sleep_for(milliseconds(50));  // the last FIN is acknowledged
  std::string failure;
  try {
    TCPServerSocket again(static_cast<unsigned short>(pair.port), 3);
  } catch (const SocketException& e) {
    failure = e.what();
  }
  // An empty text means the constructor did not throw, so the bind succeeded.
  EXPECT_EQ(failure, "");
}

TEST(TCPServerSocket, DestructionClosesListenerAndConnections) {
  const int before = open_descriptor_count();
  {
    Connection pair;
    connect_pair(&pair);
    EXPECT_EQ(open_descriptor_count(), before + 3);  // listener, client, accepted
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(CommunicatingSocket, RecvReturnsZeroWhenPeerCloses) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  ASSERT_TRUE(pair.client.sendRaw("abc"));
  pair.client.close();

  char buffer[16];
  EXPECT_EQ(pair.accepted->recv(buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // After the three buffered bytes are taken, the end of stream reads as 0 rather than as an
  // exception.
  EXPECT_EQ(pair.accepted->recv(buffer, sizeof(buffer)), 0u);
}

TEST(CommunicatingSocket, RecvOnResetConnectionThrowsWithoutSystemText) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  pair.client.resetConnection();

  char buffer[16];
  try {
    pair.accepted->recv(buffer, sizeof(buffer));
    FAIL() << "recv on a reset connection returned";
  } catch (const SocketException& failure) {
    // Compared exactly, so this failure carries no strerror suffix.
    EXPECT_STREQ(failure.what(), "Ошибка получения данных");
  }
}

TEST(CommunicatingSocket, ForeignAddressAndPortOfLoopbackPeer) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  EXPECT_EQ(pair.accepted->getForeignAddress(), "127.0.0.1");
  // The peer's port seen by the server must equal the port the client's socket is bound to
  // locally.
  EXPECT_EQ(pair.accepted->getForeignPort(), local_port_of(pair.client.descriptor()));
}

TEST(CommunicatingSocket, PeerQueriesOnUnconnectedSocketThrow) {
  // A socket never connected: both peer queries must fail, and the expected texts name ENOTCONN as
  // the reason.
  TCPSocket unconnected(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(unconnected.descriptor(), 0);
  struct Case {
    const char* message;
    std::function<void()> query;
  };
  const Case cases[] = {
      {"Ошибка получения адреса подключения", [&] { unconnected.getForeignAddress(); }},
      {"Ошибка получения порта подключения", [&] { unconnected.getForeignPort(); }},
  };
  for (const Case& c : cases) {
    try {
      c.query();
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const SocketException& failure) {
      EXPECT_EQ(failure.what(), with_system_text(c.message, ENOTCONN));
    }
  }
}

// A real handler rather than SIG_IGN, so the signal is delivered and interrupts blocking calls
// instead of being discarded.
void ignore_signal(int) {}

// Installs a do-nothing handler for SIGUSR1 without SA_RESTART, so that the
// signal cuts a blocked send short (partially sent, or EINTR); restores the
// previous one on destruction.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  // The SIGUSR1 disposition in force before construction, put back by the destructor.
  struct sigaction previous_ {};
};

TEST(CommunicatingSocket, SendAllDeliversMegabytesToSlowReaderDespiteInterruptions) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));

  std::string payload(6 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // Each byte depends on its position; for example i = 2 gives 262 & 0xff = 6, so lost, repeated
    // or reordered bytes change the comparison at the end.
    payload[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  }
  // The reader takes small bites with pauses, so the kernel buffers fill and
  // the sender blocks; the signals then end its sends early, as a signal
  // arriving at the daemon would.
  std::future<std::string> received = std::async(std::launch::async, [&] {
    std::string got;
    char chunk[4096];
    int reads = 0;
    while (got.size() < payload.size()) {
      const ssize_t n = ::recv(pair.client.descriptor(), chunk, sizeof(chunk), 0);
      // Stops at end of stream or on an error; what arrived so far is returned either way.
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
      // Every sixteenth read pauses for a millisecond, keeping the reader slower than the sender.
      if (++reads % 16 == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    return got;
  });
  InterruptingSignal interrupting;
  // The signals must hit this thread, the one that will be blocked inside sendAll.
  const pthread_t sender = ::pthread_self();
  std::atomic<bool> sent{false};
  std::thread nudger([&] {
    while (!sent) {
      ::pthread_kill(sender, SIGUSR1);
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  std::string failure;
  try {
    pair.accepted->sendAll(payload.data(), payload.size());
  } catch (const SocketException& e) {
    failure = e.what();
  }
  // Set only after sendAll returned or threw, so the nudger keeps interrupting for the whole send.
  sent = true;
  nudger.join();
  ::shutdown(pair.accepted->descriptor(), SHUT_WR);  // the reader stops at what was sent
  EXPECT_EQ(failure, "");
  // Bounds the wait for the reader, so a lost byte fails the test instead of hanging it.
  ASSERT_EQ(received.wait_for(seconds(60)), std::future_status::ready);
  const std::string got = received.get();
  ASSERT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload) << "the bytes arrived altered or out of order";
}

TEST(CommunicatingSocket, SendAllToClosedPeerThrowsAndProcessSurvives) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  pair.client.close();

  // The first sends can still be taken before the peer's reset comes back;
  // a SIGPIPE would end this test program here.
  const std::string block(65536, 'x');
  std::string text;
  // Up to 100 sends 10 ms apart, stopping at the first that throws.
  for (int attempt = 0; attempt < 100 && text.empty(); ++attempt) {
    try {
      pair.accepted->sendAll(block.data(), block.size());
      std::this_thread::sleep_for(milliseconds(10));
    } catch (const SocketException& failure) {
      text = failure.what();
    }
  }
  ASSERT_FALSE(text.empty()) << "sending to a closed peer never failed";
  // EPIPE or ECONNRESET, depending on whether the peer's reset had already arrived when the
  // failing send ran.
  EXPECT_TRUE(text == with_system_text("Ошибка отправки данных", EPIPE) ||
              text == with_system_text("Ошибка отправки данных", ECONNRESET))
      << text;
}

TEST(CommunicatingSocket, WaitReadableIsBoundedAndWakesForBytesAndForTheClose) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  auto start = std::chrono::steady_clock::now();
  // With no data, the call must return false after about 200 ms, bounded above by 2 s.
  EXPECT_FALSE(pair.accepted->waitReadable(200));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(190));
  EXPECT_LT(waited, seconds(2));

  ASSERT_TRUE(pair.client.sendRaw("x"));
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pair.accepted->waitReadable(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
  char buffer[8];
  EXPECT_EQ(pair.accepted->recv(buffer, sizeof(buffer)), 1u);

  pair.client.close();
  // The peer's close also counts as readable; the recv that follows returns 0.
  EXPECT_TRUE(pair.accepted->waitReadable(5000));
  EXPECT_EQ(pair.accepted->recv(buffer, sizeof(buffer)), 0u);
}

TEST(CommunicatingSocket, WaitReadableGoesOnForTheTimeLeftAfterASignal) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  InterruptingSignal interrupting;
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread nudger([&] {
    while (!done) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::string failure;
  // Starts true so that a false result can only come from waitReadable itself.
  bool ready = true;
  try {
    ready = pair.accepted->waitReadable(300);
  } catch (const SocketException& e) {
    failure = e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  nudger.join();
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(ready);
  EXPECT_GE(waited, milliseconds(290));
  // The lower bound shows that an interruption does not end the wait early; the upper bound shows
  // that the wait does not start over with the full 300 ms after each signal, which would never
  // finish while signals keep coming.
  EXPECT_LT(waited, seconds(3));
}

TEST(CommunicatingSocket, SendIsOneCallAndRecvTakesWhatHasArrived) {
  Connection pair;
  ASSERT_NO_FATAL_FAILURE(connect_pair(&pair));
  const std::string reply = "{\"TVL\":{}}\n";
  pair.accepted->send(reply.data(), reply.size());
  // readLine yields the line without its trailing newline.
  EXPECT_EQ(pair.client.readLine(seconds(5)), std::optional<std::string>("{\"TVL\":{}}"));

  ASSERT_TRUE(pair.client.sendRaw("first"));
  std::this_thread::sleep_for(milliseconds(50));
  char buffer[64];
  EXPECT_EQ(pair.accepted->recv(buffer, 3), 3u);  // never more than asked
  // The two bytes left over from "first" after the three-byte read.
  EXPECT_EQ(pair.accepted->recv(buffer, sizeof(buffer)), 2u);
  EXPECT_EQ(std::string(buffer, 2), "st");
}

TEST(Socket, CreationFailureCarriesSystemText) {
  try {
    // Construction with type -1 must fail, and the expected text names EINVAL.
    Socket impossible(-1, 0);
    FAIL() << "a socket of type -1 was created";
  } catch (const SocketException& failure) {
    EXPECT_EQ(failure.what(), with_system_text("Ошибка создания сокета", EINVAL));
  }
}

TEST(SocketException, SystemTextOnlyWhenAsked) {
  // errno is set before each construction, so the first check shows that the system text is left
  // out unless asked for, even when errno holds a code.
  errno = EADDRINUSE;
  EXPECT_STREQ(SocketException("Ошибка").what(), "Ошибка");
  errno = EADDRINUSE;
  EXPECT_EQ(std::string(SocketException("Ошибка", true).what()),
            with_system_text("Ошибка", EADDRINUSE));
}

}  // namespace
