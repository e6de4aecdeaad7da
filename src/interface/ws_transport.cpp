#include "interface/ws_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interface/attempt_budget.h"
#include "interface/ws_ctx.h"
#include "interface/ws_link.h"
#include "interface/ws_tls.h"

CurlGlobal::CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (ok_) curl_global_cleanup();
}

CurlCallHandle::CurlCallHandle(WS_link* link)
    : handle_(link != nullptr ? link->begin() : curl_easy_init()),
      link_(link),
      discarded_(false) {}

CurlCallHandle::~CurlCallHandle() {
  if (link_ == nullptr) {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  } else if (discarded_) {
    link_->drop();
  }
}

CURLcode CurlCallHandle::perform() {
  return link_ != nullptr ? link_->perform(handle_) : curl_easy_perform(handle_);
}

namespace {

class CurlHeaders {
 public:
  CurlHeaders() : list_(nullptr) {}
  ~CurlHeaders() { curl_slist_free_all(list_); }
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  void add(const char* line) {
    curl_slist* grown = curl_slist_append(list_, line);
    if (grown != nullptr) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_;
};

// The longest Location kept for the log; a longer one is cut there.
const size_t kMaxLoggedLocation = 256;

// The request body as handed to libcurl: the next unsent byte and the
// number of bytes left. `start` and `total` let libcurl rewind the body when
// a redirection asks for it to be sent again; `answered` (the centre has
// begun to answer) tells a redirection from a repeat on a fresh connection,
// which is refused. `status` is that of the answer whose header lines are
// arriving, `located` whether it has named its Location yet (the first
// one counts, as for libcurl; so the list grows by one per answer at most),
// and `redirects` collects the redirections among them.
struct ws_upload {
  const char* readptr;
  size_t sizeleft;
  const char* start;
  size_t total;
  bool answered;
  long status;
  bool located;
  std::vector<WS_redirect> redirects;
};

// The value of header `line` when it is the header `name` (given in lower
// case, with its colon), without surrounding blanks and line end; false
// when it is another one.
bool header_value(const char* line, size_t size, const char* name, std::string* value) {
  const size_t name_size = std::strlen(name);
  if (size < name_size) return false;
  for (size_t i = 0; i < name_size; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  size_t begin = name_size;
  size_t end = size;
  while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  value->assign(line + begin, std::min(end - begin, kMaxLoggedLocation));
  return true;
}

// Lets libcurl send the body again when a redirection (307, 308) keeps the
// POST; without it such a redirection fails for want of a rewind. Only a
// redirection: once the centre has begun to answer. Before that a rewind
// means libcurl wants to repeat the body on a fresh connection because the
// kept one died under it, and the body may already have reached the centre.
int seek_callback(void* upload, curl_off_t offset, int origin) {
  ws_upload* up = static_cast<ws_upload*>(upload);
  if (!up->answered) return CURL_SEEKFUNC_CANTSEEK;
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > up->total) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  up->readptr = up->start + offset;
  up->sizeleft = up->total - static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Notes that the centre has begun to answer (a status line or header), the
// status of each answer, and where each redirection points.
size_t header_callback(char* data, size_t size, size_t nmemb, void* upload) {
  ws_upload* up = static_cast<ws_upload*>(upload);
  const size_t bytes = size * nmemb;
  up->answered = true;
  std::string location;
  if (bytes > 5 && std::strncmp(data, "HTTP/", 5) == 0) {
    const char* blank = static_cast<const char*>(std::memchr(data, ' ', bytes));
    up->status = blank != nullptr ? std::strtol(blank + 1, nullptr, 10) : 0;
    up->located = false;
  } else if (up->status >= 300 && up->status < 400 && !up->located &&
             header_value(data, bytes, "location:", &location)) {
    up->redirects.push_back(WS_redirect{up->status, location});
    up->located = true;
  }
  return bytes;
}

// Appends size * nmemb received bytes to the std::string at `sink`; takes
// nothing (so libcurl ends the transfer) once the text would pass
// kMaxAnswerBytes.
size_t write_callback(char* data, size_t size, size_t nmemb, void* sink) {
  size_t bytes = size * nmemb;
  std::string* text = static_cast<std::string*>(sink);
  if (bytes > kMaxAnswerBytes - text->size()) return 0;
  text->append(data, bytes);
  return bytes;
}

// Copies min(size * nmemb, bytes left) bytes from the ws_upload at `upload`
// and advances it; 0 when nothing is left.
size_t read_callback(char* dest, size_t size, size_t nmemb, void* upload) {
  ws_upload* up = static_cast<ws_upload*>(upload);
  size_t room = size * nmemb;
  size_t bytes = room < up->sizeleft ? room : up->sizeleft;
  if (bytes == 0) return 0;
  std::memcpy(dest, up->readptr, bytes);
  up->readptr += bytes;
  up->sizeleft -= bytes;
  return bytes;
}

}  // namespace

void wspost_bounds(CURL* curl, const std::string& url, const WS_post& post, WS_link* link) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  wstls_apply(curl, post.tls_settings, url, post.tls_flag);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  const long limit = post.transfer_seconds > 0 ? post.transfer_seconds : kDefaultTransferSeconds;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limit);
  wslink_options(curl, post.connect_seconds, link);
}

CURLcode wspost_perform(CurlCallHandle& handle, const std::string& url, const std::string& body,
                        const WS_post& post, std::string* answer, long* http_status,
                        WS_transfer_notes* notes) {
  CURL* curl = handle.get();
  answer->clear();
  ws_upload upload{body.data(), body.size(), body.data(), body.size(), false, 0, false, {}};
  char reason[CURL_ERROR_SIZE];
  reason[0] = '\0';
  CurlHeaders headers;
  headers.add("Accept: application/json");
  headers.add("Content-encoding: UTF-8");
  headers.add("Content-Type: application/json");
  headers.add("charset: utf-8");
  headers.add("Content-language: ru");

  wspost_bounds(curl, url, post, handle.link());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_callback);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seek_callback);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);

  const CURLcode rc = handle.perform();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, http_status);
  } else {
    handle.discard();
  }
  if (notes != nullptr) {
    // The last redirection seen may be one libcurl refused to follow (the
    // eleventh, or one to a scheme it may not use): only the count it
    // followed are named.
    long followed = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &followed);
    if (followed >= 0 && static_cast<size_t>(followed) < upload.redirects.size()) {
      upload.redirects.resize(static_cast<size_t>(followed));
    }
    notes->redirects = std::move(upload.redirects);
    notes->reason = rc != CURLE_OK ? reason : "";
  }
  return rc;
}

void wstransfer_failed(WS_ctx* ctx, CURLcode rc) {
  std::snprintf(ctx->buff, sizeof ctx->buff, "CURL-%05d %s", static_cast<int>(rc),
                curl_easy_strerror(rc));
}

int wsctx_run(WS_ctx* ctx, const std::string& request, std::string& response, const char* suffix) {
  AttemptBudget budget(ctx);
  if (wsctx_check_state(ctx)) {
    budget.count();
    wsctx_http_response_status(ctx, WS_HTTP_UNUSABLE);  // an unusable context keeps nothing
    return wsctx_error(ctx, RC_UNUSABLE);
  }

  if (!budget.take()) {
    wsctx_http_response_status(ctx, WS_HTTP_NO_ATTEMPTS);
    return wsctx_error(ctx, RC_NO_ATTEMPTS);
  }

  if (ctx->endpoint == nullptr || ctx->endpoint[0] == '\0') {
    budget.close();
    wsctx_http_response_status(ctx, WS_HTTP_NO_URL);
    return wsctx_error(ctx, RC_NO_URL);
  }

  std::string url = ctx->endpoint;
  if (suffix != nullptr) url += suffix;

  long http_status = WS_HTTP_TRANSFER_FAILED;
  const int code = wsctx_transfer(ctx, url, request, &response, &http_status);
  wsctx_http_response_status(ctx, static_cast<int>(http_status));
  return wsctx_error(ctx, code);
}
