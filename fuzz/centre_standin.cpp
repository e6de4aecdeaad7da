/*
 * Stands in for the centre's transfer: each call draws one of sixteen outcomes from a seeded
 * xorshift sequence and answers from the simulator's default bodies, or with an HTTP 500, a cut or
 * empty body, or a failed transfer. standinBegin seeds the sequence and zeroes the call count, and
 * standinAnswerAll pins outcome 0 without advancing the sequence.
 */
#include "centre_standin.h"

#include <curl/curl.h>

#include <string>

#include <json/json.h>

#include "interface/ws_ctx.h"
#include "interface/ws_transport.h"
#include "sim_answers.h"
#include "util/json_value.h"

namespace {

uint64_t g_state = 1;
uint64_t g_calls = 0;
bool g_answerAll = false;

// xorshift64: enough spread for picking one of 16 outcomes.
unsigned nextOutcome() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  // The top four bits give an outcome from 0 to 15.
  return static_cast<unsigned>(g_state >> 60);
}

// The simulator's default answer to `request`, as its server sends it.
std::string defaultBody(const std::string& request, const Json::Value& fields, long* status) {
  Json::Value parsed;
  // A request that does not parse becomes a null value, so it has no root and gets the 400 answer.
  if (!JsonParse(request, parsed)) parsed = Json::Value();
  const std::string root = sim::requestRoot(parsed);
  if (root.empty()) {
    *status = 400;
    return JsonOut(sim::malformedRequestAnswer(), false);
  }
  *status = 200;
  return JsonOut(sim::defaultAnswer(root, parsed, fields), false);
}

}  // namespace

void standinBegin(uint64_t seed) {
  g_state = seed != 0 ? seed : 1;  // xorshift stays at zero for ever
  g_calls = 0;
}

uint64_t standinCalls() { return g_calls; }

void standinAnswerAll(bool on) { g_answerAll = on; }

int wsctx_transfer(WS_ctx* ctx, const std::string& /*url*/, const std::string& request,
                   std::string* response, long* http_status) {
  ++g_calls;
  response->clear();
  // Answer-all skips nextOutcome, so the seeded sequence does not advance.
  const unsigned outcome = g_answerAll ? 0 : nextOutcome();
  Json::Value fields(Json::objectValue);
  if (outcome == 9 || outcome == 10) {
    fields["err"] = "3";
    fields["errmsg"] = "Карта заблокирована";
  }
  switch (outcome) {
    case 11:
      *http_status = 500;
      *response = "Internal Server Error";
      return RC_OK;
    case 12: {
      const std::string whole = defaultBody(request, fields, http_status);
      *response = whole.substr(0, whole.size() / 2);
      return RC_OK;
    }
    // The body stays empty because of the clear above.
    case 13:
      *http_status = 200;
      return RC_OK;
    case 14:
      wstransfer_failed(ctx, CURLE_COULDNT_CONNECT);
      return RC_TRANSFER;
    case 15:
      wstransfer_failed(ctx, CURLE_OPERATION_TIMEDOUT);
      return RC_TRANSFER;
    default:
      *response = defaultBody(request, fields, http_status);
      return RC_OK;
  }
}
