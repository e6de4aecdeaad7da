// The centre of the POS-session fuzz target: wsctx_transfer
// (interface/ws_transport.h) linked in place of the libcurl one, answering
// from memory. Everything above the transfer runs as in the daemon: the
// context's checks and attempt budget in wsctx_run, the proxy's loop, the
// message families reading the answer, the runner and its journal.
//
// Each call's outcome is drawn from a sequence that standinBegin seeds (the
// target seeds it from the input, so that an input replays the same run):
//   9 in 16  success: tavrel-sim's default answer to the body's root
//            (sim::defaultAnswer; a body without a root gets the
//            simulator's malformed-request answer with HTTP 400);
//   2 in 16  a refusal: the same answer with "err" "3" and a Russian
//            "errmsg";
//   1 in 16  HTTP 500 with a plain-text body;
//   1 in 16  the success answer cut in the middle (not JSON);
//   1 in 16  HTTP 200 with an empty body;
//   1 in 16  no connection: RC_TRANSFER, CURLE_COULDNT_CONNECT;
//   1 in 16  the answer later than the time limit: RC_TRANSFER,
//            CURLE_OPERATION_TIMEDOUT, at once (no call waits).
// A failure's `buff` is the transport's own text (wstransfer_failed). Not
// thread-safe: the target runs one call at a time, as the daemon does.
#ifndef NORVALEN_FUZZ_CENTRE_STANDIN_H_
#define NORVALEN_FUZZ_CENTRE_STANDIN_H_

#include <cstdint>

// Starts the outcome sequence from `seed` and counts calls from zero.
void standinBegin(uint64_t seed);
// The transfers made since standinBegin.
uint64_t standinCalls();
// While on, every call gets the success answer and the sequence stands
// still: the target's own calls between inputs take nothing from it.
void standinAnswerAll(bool on);

#endif  // NORVALEN_FUZZ_CENTRE_STANDIN_H_
