// The client session: one POS connection on its own thread. It cuts the
// stream into requests, checks each envelope, runs the commands of the
// request block in byte order of their names under the operation lock, and
// sends one line of compact JSON after every command but End. Once a stop
// has begun it runs nothing more and closes the connection unanswered.
//
// What one connection may cost, whatever the POS sends:
//  - It receives in chunks of kReceiveChunk bytes into a buffer on its own
//    stack (default thread stack size), so an idle connection holds no
//    request buffer; what it holds beyond that is what the framer holds open,
//    at most RequestFramer::kMaxRequest (see request_framer.h).
//  - With nothing open it waits for bytes without a time limit: a POS may
//    keep its connection open all day. While the framer holds something
//    open, it waits at most RequestFramer::kQuietTimeMs and then answers an
//    unfinished request with the format error and goes on. An unfinished
//    request that a later receive shows to be broken (a new request begins
//    where it cannot go on) gets the format error at once.
//  - A request block of more than kMaxMembers members is refused whole with
//    the format error, so that a request of thousands of words cannot turn
//    into thousands of growing reply lines.
//  - At most kMaxSessions sessions are served at once. A new connection is
//    always admitted: at the limit, admitClient evicts the session that has
//    gone longest without a complete request (see session_table.h).
//  - The JSON values of the requests being parsed and served are counted
//    against one budget for all sessions (value_budget.h), so 128 sessions
//    sending the most a request may hold cost no more than two of them.
//  - A connection from an address the allow-list does not admit costs
//    nothing more than its accept: admitClient closes it unanswered before
//    it counts a session or starts a thread.
#ifndef NORVALEN_SERVICE_SESSION_H_
#define NORVALEN_SERVICE_SESSION_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

class ClientFilter;
class tavrelRunner;
class TCPSocket;

// Bytes taken from the connection by one receive.
constexpr std::size_t kReceiveChunk = 65536;
// The most members of one request block: more than any POS sends.
constexpr unsigned kMaxMembers = 64;
// The most sessions served at once.
constexpr int kMaxSessions = 128;
// The most sessions evicted (see admitClient) whose threads have not ended
// yet; beyond kMaxSessions and these together a connection is refused.
constexpr int kMaxClosingSessions = 32;

// Sends one reply line; throws SocketException when the POS has gone.
using ReplySender = std::function<void(const std::string& line)>;

// Handles one request text. Returns true when the session closes the
// connection: after End, or when a stop has begun (operationsAdmitted,
// server.h) before the request or before one of its commands; such a
// command, and all after it, run nothing and get no reply. A request that
// does not parse, or whose block is not an object or has more than
// kMaxMembers members, gets one format error and runs nothing. Never throws
// except from `send`.
bool processRequest(tavrelRunner& runner, const std::string& text, unsigned long threadId,
                    const ReplySender& send);

// Runs `work` (the runner work of one command) under the operation lock,
// then `deliver` (the sending of its reply). A failure that escapes `work`
// answers `slot` with "err" "-1" and "errMsg" "Отсутствует соединение" and
// is written to both logs; the lock is released whatever happens, so the
// other sessions go on.
// Returns false, having run nothing, when a stop has begun: checked before
// the lock is taken and again once it is held, so that a session that was
// waiting for the lock when the stop began gives it back at once. When a
// stop begins while `work` runs, `deliver` runs before the lock is given
// back, as the stop takes it for good; otherwise after.
bool runUnderLock(const std::function<void()>& work, Json::Value& slot,
                  const std::function<void()>& deliver);

// The envelope error reply, never wrapped in the root member.
Json::Value errorReply(int code, const char* errMsg);

// The allow-list admitClient applies; until it is set every address is
// admitted. Start-up sets it before it accepts the first connection; it may
// be set again from any thread.
void setClientFilter(const ClientFilter& filter);

// Hands an accepted connection to a session thread of its own and counts
// it among the open sessions. A connection from an address the allow-list
// does not admit is closed at once, unanswered, and the refusal written to
// both logs (at most once a minute for each address, see RefusalLog). When
// kMaxSessions are served already, the one that has gone longest without a
// complete request and is not serving one is shut down to make room, and
// the eviction written to both logs (at most once a minute for each evicted
// address, with the count of those not written). Only when none can be
// evicted, or kMaxClosingSessions evicted ones have not ended yet, is the
// connection closed at once, with the refusal written as the evictions are.
// When no thread can be started the connection is closed and that written
// to both logs.
void admitClient(std::unique_ptr<TCPSocket> client);

// Thread function started by admitClient: takes ownership of the accepted
// TCPSocket* `socket`, detaches itself, serves the connection, frees the
// socket, and gives back the place admitClient counted for it.
void* HandleTcpClient(void* socket);

#endif  // NORVALEN_SERVICE_SESSION_H_
