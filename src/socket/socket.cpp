/*
 * Wraps IPv4 TCP descriptors: Socket owns one and closes it on destruction, CommunicatingSocket
 * sends, receives, waits for input and reads the peer's address, and TCPServerSocket sets address
 * reuse, binds, listens and hands each accepted descriptor to a new TCPSocket. Failing system
 * calls are thrown as SocketException.
 */
#include "socket/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// The peer address of a connected descriptor; false with errno set.
bool peer_address(int descriptor, sockaddr_in* address) {
  socklen_t length = sizeof(*address);
  // length starts as the size of sockaddr_in, so an IPv4 peer address fits whole.
  return ::getpeername(descriptor, reinterpret_cast<sockaddr*>(address), &length) == 0;
}

}  // namespace

// ---- Socket ----

Socket::Socket(int type, int protocol) : sockDesc_(::socket(PF_INET, type, protocol)) {
  if (sockDesc_ < 0) throw SocketException("Ошибка создания сокета", true);
}

Socket::Socket(int descriptor) : sockDesc_(descriptor) {}

Socket::~Socket() {
  if (sockDesc_ >= 0) {
    ::close(sockDesc_);
    sockDesc_ = -1;
  }
}

void Socket::setLocalPort(unsigned short localPort) { setLocalAddressAndPort("", localPort); }

void Socket::setLocalAddressAndPort(const std::string& localAddress, unsigned short localPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // With localAddress empty INADDR_ANY stays; otherwise inet_pton must read a dotted IPv4 address,
  // returning 1, or the bind is refused before it is tried.
  if (!localAddress.empty() && ::inet_pton(AF_INET, localAddress.c_str(), &address.sin_addr) != 1) {
    throw SocketException("Неверный адрес IPv4: " + localAddress);
  }
  address.sin_port = htons(localPort);
  if (::bind(sockDesc_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    throw SocketException("Ошибка привязки к номеру порта", true);
  }
}

// ---- CommunicatingSocket ----

void CommunicatingSocket::send(const void* buffer, std::size_t bufferLen) {
  if (::send(descriptor(), buffer, bufferLen, 0) < 0) {
    throw SocketException("Ошибка отправки данных", true);
  }
}

void CommunicatingSocket::sendAll(const void* buffer, std::size_t bufferLen) {
  const char* next = static_cast<const char*>(buffer);
  std::size_t left = bufferLen;
  // Loops until every byte is sent, advancing past each partial send; EINTR retries the same
  // bytes. MSG_NOSIGNAL turns a vanished peer into an error thrown here instead of SIGPIPE.
  while (left > 0) {
    const ssize_t sent = ::send(descriptor(), next, left, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throw SocketException("Ошибка отправки данных", true);
    }
    next += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

std::size_t CommunicatingSocket::recv(void* buffer, std::size_t bufferLen) {
  // Returns 0 at the end of the stream, as after evict() shuts the connection down; a caller must
  // take 0 as closed, not as no data.
  const ssize_t received = ::recv(descriptor(), buffer, bufferLen, 0);
  if (received < 0) throw SocketException("Ошибка получения данных");
  return static_cast<std::size_t>(received);
}

bool CommunicatingSocket::waitReadable(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout is taken as 0, an immediate check, so this never waits without limit.
  int left = timeoutMs < 0 ? 0 : timeoutMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(left);
  for (;;) {
    pollfd wanted{descriptor(), POLLIN, 0};
    const int ready = ::poll(&wanted, 1, left);
    // poll also counts a hang-up or error on the descriptor, so true means readable or ended; the
    // next recv tells which.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) throw SocketException("Ошибка ожидания данных", true);
    // After a signal interrupts poll, the rest is taken from the fixed deadline, so interruptions
    // cannot stretch the wait: 1000 ms interrupted at 300 ms polls again for about 700 ms.
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    left = rest > 0 ? static_cast<int>(rest) : 0;
  }
}

std::string CommunicatingSocket::getForeignAddress() const {
  sockaddr_in address{};
  if (!peer_address(descriptor(), &address)) {
    throw SocketException("Ошибка получения адреса подключения", true);
  }
  char text[INET_ADDRSTRLEN] = {0};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr) {
    throw SocketException("Ошибка получения адреса подключения", true);
  }
  return std::string(text);
}

unsigned short CommunicatingSocket::getForeignPort() const {
  sockaddr_in address{};
  if (!peer_address(descriptor(), &address)) {
    throw SocketException("Ошибка получения порта подключения", true);
  }
  return ntohs(address.sin_port);
}

// ---- TCPServerSocket ----

TCPServerSocket::TCPServerSocket(unsigned short localPort, int queueLen)
    : TCPServerSocket("", localPort, queueLen) {}

// A throw from a step leaves through the finished Socket base, whose
// destructor closes the descriptor.
TCPServerSocket::TCPServerSocket(const std::string& localAddress, unsigned short localPort,
                                 int queueLen)
    : Socket(SOCK_STREAM, IPPROTO_TCP) {
  const int on = 1;
  // SO_REUSEADDR lets a restart bind the port while connections of the previous process linger in
  // TIME_WAIT.
  if (::setsockopt(descriptor(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
    throw SocketException("Ошибка установки параметров сокета", true);
  }
  setLocalAddressAndPort(localAddress, localPort);
  setListen(queueLen);
}

void TCPServerSocket::setListen(int queueLen) {
  if (::listen(descriptor(), queueLen) < 0) {
    throw SocketException("Ошибка установки ожидания соединений", true);
  }
}

std::unique_ptr<TCPSocket> TCPServerSocket::accept() {
  const int connection = ::accept(descriptor(), nullptr, nullptr);
  if (connection < 0) throw SocketException("Ошибка принятия поключения к сокету", true);
  return std::make_unique<TCPSocket>(connection);
}
