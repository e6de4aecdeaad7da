/*
 * Formats libcurl failures as the transport writes them, padding the code with zeros to five
 * digits.
 */
#include "support/curl_text.h"

#include <cstdio>

#include "interface/ws_ctx.h"

std::string CurlText(int code, CURLcode rc) {
  char text[WS_BUFF_SIZE];
  std::snprintf(text, sizeof text, "CURL-%05d %s", code, curl_easy_strerror(rc));
  return text;
}

std::string CurlText(CURLcode rc) { return CurlText(static_cast<int>(rc), rc); }
