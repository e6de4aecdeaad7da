#include "interface/ws_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

WS_link::WS_link(long maxIdleSeconds)
    : handle_(curl_easy_init()), multi_(nullptr), maxIdle_(maxIdleSeconds) {}

WS_link::~WS_link() { drop(); }

CURL* WS_link::begin() {
  if (handle_ == nullptr) handle_ = curl_easy_init();
  // Options back to their defaults; the connection, DNS and TLS session
  // caches stay.
  if (handle_ != nullptr) curl_easy_reset(handle_);
  return handle_;
}

CURLcode WS_link::perform(CURL* curl, const std::function<bool()>& giveUp) {
  CURLM* multi;
  {
    std::lock_guard<std::mutex> guard(multiMutex_);
    if (multi_ == nullptr) multi_ = curl_multi_init();
    multi = multi_;
  }
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  // The loop of curl_easy_perform, on the link's multi handle: its
  // connection cache outlives the transfer, which is what keeps the
  // connection for the next one.
  CURLcode result = CURLE_OK;
  for (;;) {
    if (giveUp && giveUp()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running == 0) {
      int queued = 0;
      const CURLMsg* msg = curl_multi_info_read(multi, &queued);
      result = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_RECV_ERROR;
      break;
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
      break;
    }
  }
  // A transfer removed unfinished has its connection closed by libcurl.
  curl_multi_remove_handle(multi, curl);
  return result;
}

void WS_link::wake() {
  std::lock_guard<std::mutex> guard(multiMutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void WS_link::drop() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  handle_ = nullptr;
  {
    // The connections live in the multi handle's cache: ending it closes
    // them (through closeSocket).
    std::lock_guard<std::mutex> guard(multiMutex_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  forgetSockets();
}

void WS_link::forgetSockets() {
  std::lock_guard<std::mutex> guard(socketsMutex_);
  sockets_.clear();
}

std::vector<curl_socket_t> WS_link::sockets() const {
  std::lock_guard<std::mutex> guard(socketsMutex_);
  return sockets_;
}

bool wslink_open(const std::vector<curl_socket_t>& sockets, int waitMs) {
  std::vector<pollfd> watched;
  for (curl_socket_t socket : sockets) watched.push_back(pollfd{socket, POLLIN | POLLRDHUP, 0});
  if (watched.empty()) return false;
  // An idle connection has nothing to read: a readable socket is the
  // centre's close (or its TLS alert before it), as libcurl itself judges
  // an idle connection before reusing it.
  const int ready = poll(watched.data(), watched.size(), waitMs < 0 ? 0 : waitMs);
  if (ready <= 0) return true;
  return std::any_of(watched.begin(), watched.end(),
                     [](const pollfd& entry) { return entry.revents == 0; });
}

curl_socket_t WS_link::openSocket(void* link, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  WS_link* self = static_cast<WS_link*>(link);
  std::lock_guard<std::mutex> guard(self->socketsMutex_);
  self->sockets_.push_back(socket);
  return socket;
}

int WS_link::closeSocket(void* link, curl_socket_t socket) {
  WS_link* self = static_cast<WS_link*>(link);
  {
    std::lock_guard<std::mutex> guard(self->socketsMutex_);
    self->sockets_.erase(std::remove(self->sockets_.begin(), self->sockets_.end(), socket),
                         self->sockets_.end());
  }
  return close(socket);
}

void wslink_options(CURL* curl, long connect_seconds, WS_link* link) {
  if (connect_seconds > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
  if (link == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, link->maxIdleSeconds());
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kLinkKeepIdleSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kLinkKeepIntervalSeconds);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &WS_link::openSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, link);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &WS_link::closeSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, link);
}
