/*
 * Runs a loopback HTTP/1.1 centre for tests. start() binds port 0 and runs acceptLoop on its own
 * thread, which hands each accepted socket to a serve() worker thread. Each worker frames requests
 * from its own buffer by CRLFCRLF plus Content-Length. It rereads the policy under mu_ for every
 * request and every silent poll step, and records bodies and reuse flags under that same mutex.
 * The destructor stops everything in a fixed order: flag, listener, acceptor, open sockets, then
 * workers.
 */
#include "support/keepalive_centre.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <json/json.h>

#include "util/json_value.h"

namespace {

// How long a worker waits for bytes before it looks at the stop flag again.
const int kPollStepMs = 50;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The Content-Length of a request head; 0 when it has none.
size_t contentLength(const std::string& head) {
  const std::string low = lower(head);
  // The leading CRLF ties the match to the start of a header line. 17 is the length of this whole
  // search key, so strtoul starts right after the colon and skips any spaces itself. A missing or
  // non-numeric value gives 0.
  size_t at = low.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoul(low.c_str() + at + 17, nullptr, 10));
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a peer that has closed fail with an error instead of raising
    // SIGPIPE in the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

KeepAliveCentre::~KeepAliveCentre() {
  stopping_ = true;
  // Shutting the listener down wakes the acceptor's blocked accept4, which then sees stopping_ and
  // returns.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // The acceptor is already joined, so no worker can be added after this swap. The joins happen
    // outside the lock because each worker takes mu_ on its way out.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool KeepAliveCentre::start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void KeepAliveCentre::setPolicy(const Policy& policy) {
  std::lock_guard<std::mutex> lock(mu_);
  policy_ = policy;
}

KeepAliveCentre::Policy KeepAliveCentre::policy() {
  std::lock_guard<std::mutex> lock(mu_);
  return policy_;
}

std::string KeepAliveCentre::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<std::string> KeepAliveCentre::bodies() {
  std::lock_guard<std::mutex> lock(mu_);
  return bodies_;
}

std::vector<bool> KeepAliveCentre::onUsedConnection() {
  std::lock_guard<std::mutex> lock(mu_);
  return reused_;
}

void KeepAliveCentre::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    connections_++;
    std::lock_guard<std::mutex> lock(mu_);
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void KeepAliveCentre::serve(int fd) {
  std::string buffer;
  int served = 0;
  int requests = 0;  // every request read on this connection, a HEAD too
  bool stalled = false;
  int silentMs = 0;
  char chunk[65536];
  while (!stopping_) {
    // A whole request: the head, then Content-Length bytes of body.
    const size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      // The head passed here leaves out the body, so a body that contains the header text is not
      // misread. Example: with headEnd 40 and Content-Length 10, total is 54 and the body is bytes
      // 44 to 53.
      const size_t total = headEnd + 4 + contentLength(buffer.substr(0, headEnd + 2));
      if (buffer.size() >= total) {
        const std::string body = buffer.substr(headEnd + 4, total - headEnd - 4);
        const bool head = buffer.compare(0, 5, "HEAD ") == 0;
        buffer.erase(0, total);
        const Policy now = policy();
        if (head) {
          ++heads_;
          ++requests;
          if (now.stallHead) {
            stalled = true;  // held open, unanswered, whatever the idle policy
            continue;
          }
          if (!sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) break;
          silentMs = 0;
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          bodies_.push_back(body);
          // This is recorded before the request count grows. So the first request on a connection
          // gets false, and a call after a HEAD gets true.
          reused_.push_back(requests > 0);
        }
        ++requests;
        // served counts only answered non-HEAD requests, so a HEAD followed by a call still gets
        // its answer. The dropped body is already in bodies().
        if (now.dropOnReuse && served > 0) break;  // read, never answered
        const std::string answer = CentreSuccessAnswer(body);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
                                  answer;
        if (!sendAll(fd, reply)) break;
        ++served;
        silentMs = 0;
        if (now.closeAfterAnswer) break;
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollStepMs);
    if (ready == 0) {
      silentMs += kPollStepMs;
      const int idle = policy().idleCloseMs;
      // Idle time grows in 50 ms poll steps: with idleCloseMs 120, the third silent step reaches
      // 150 and closes. A partial request in the buffer or a stalled HEAD keeps the connection
      // open.
      if (idle > 0 && silentMs >= idle && buffer.empty() && !stalled) break;
      continue;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    silentMs = 0;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The descriptor leaves open_ under the lock before it is closed, so the destructor never shuts
  // down a number the system may have handed out again.
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::close(fd);
}

std::string CentreSuccessAnswer(const std::string& body) {
  Json::Value request;
  std::string root = "Connect";
  // The root is the first name jsoncpp lists. A body that is not JSON, not an object, or an empty
  // object is answered as a Connect.
  if (JsonParse(body, request) && request.isObject() && !request.getMemberNames().empty()) {
    root = request.getMemberNames().front();
  }
  Json::Value block(Json::objectValue);
  block["err"] = "0";
  block["errmsg"] = "";
  block["message"] = "";
  Json::Value answer(Json::objectValue);
  answer["err"] = "0";
  answer["errmsg"] = "";
  answer[root] = block;
  return JsonOut(answer, false);
}
