#include "interface/ws_link.h"

WS_link::WS_link() : handle_(curl_easy_init()) {}

WS_link::~WS_link() { drop(); }

CURL* WS_link::begin() {
  if (handle_ == nullptr) handle_ = curl_easy_init();
  // Options back to their defaults; the connection, DNS and TLS session
  // caches stay.
  if (handle_ != nullptr) curl_easy_reset(handle_);
  return handle_;
}

void WS_link::drop() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  handle_ = nullptr;
}

void wslink_options(CURL* curl, long connect_seconds, bool kept) {
  if (connect_seconds > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_seconds);
  if (!kept) return;
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kLinkMaxIdleSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kLinkKeepIdleSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kLinkKeepIntervalSeconds);
}
