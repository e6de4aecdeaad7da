// The transport's error text for a failed libcurl call, as the interface
// layer writes it into a context's buffer: "CURL-<code> <libcurl's words>".
#ifndef NORVALEN_TESTS_SUPPORT_CURL_TEXT_H_
#define NORVALEN_TESTS_SUPPORT_CURL_TEXT_H_

#include <string>

#include <curl/curl.h>

// `code` as five digits, then libcurl's words for `rc`.
std::string CurlText(int code, CURLcode rc);
// The same with `rc`'s own number as the code.
std::string CurlText(CURLcode rc);

#endif  // NORVALEN_TESTS_SUPPORT_CURL_TEXT_H_
