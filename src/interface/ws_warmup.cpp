/*
 * Performs the warm-up declared in ws_warmup.h: one HEAD on the link's kept handle, bounded by the
 * same options as a call, with any failure dropping the link.
 */
#include "interface/ws_warmup.h"

#include "interface/ws_link.h"

namespace {

// The answer to a HEAD has no body; anything that arrives is let go.
size_t ignore_body(char* /*data*/, size_t size, size_t count, void* /*unused*/) {
  return size * count;
}

}  // namespace

CURLcode wslink_warm(WS_link* link, const std::string& url, const WS_post& post,
                     const std::function<bool()>& giveUp, std::string* reason) {
  reason->clear();
  CurlGlobal global;
  if (!global.ok()) return CURLE_FAILED_INIT;
  CURL* curl = link->begin();
  if (curl == nullptr) return CURLE_OUT_OF_MEMORY;
  char buffer[CURL_ERROR_SIZE];
  buffer[0] = '\0';
  wspost_bounds(curl, url, post, link);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // A redirection is not followed, because any answer, a 3xx included, already shows that the
  // connection is open.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, buffer);
  const CURLcode rc = link->perform(curl, giveUp);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    *reason = buffer[0] != '\0' ? buffer : curl_easy_strerror(rc);
    link->drop();
  }
  return rc;
}
