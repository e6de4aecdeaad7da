#include "service/session.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/commands.h"
#include "base/log.h"
#include "base/reply_codes.h"
#include "runner/runner.h"
#include "service/client_filter.h"
#include "service/command_dispatch.h"
#include "service/journal_watch.h"
#include "service/request_framer.h"
#include "service/server.h"
#include "service/session_table.h"
#include "service/value_budget.h"
#include "socket/socket.h"
#include "util/json_value.h"

namespace {


// Sessions counted by admitClient and not yet ended.
std::atomic<int> open_sessions{0};

// The allow-list in force. Connections are admitted on the accepting thread
// only, but the filter is guarded all the same: it is set from start-up and
// read by admitClient, which need not be the same thread.
std::mutex filter_mutex;
ClientFilter client_filter;  // guarded by filter_mutex

// The refusals of the allow-list that reach the logs.
RefusalLog refusal_log;

// The sessions that may be evicted to admit a new connection.
SessionTable session_table;
// The connections refused at the limit, and the sessions evicted, that
// reach the logs: a peer opening connections in a loop writes a line a
// minute, not one per connection.
RefusalLog limit_log;
RefusalLog eviction_log;

// The JSON values of the requests being served, all sessions together:
// two of the largest a request may hold (some 10 MB to the JSON reader).
ValueBudget value_budget(2 * RequestFramer::kMaxValues);

void session_log(const std::string& text) { log(text, 0, !detach); }


// Gives back the place of one session when its thread ends, however it ends.
class SessionPlace {
 public:
  SessionPlace() = default;
  ~SessionPlace() { open_sessions.fetch_sub(1); }
  SessionPlace(const SessionPlace&) = delete;
  SessionPlace& operator=(const SessionPlace&) = delete;
};

// Writes `line` to both logs unless `limiter` has written one for `key`
// within its period; the first line after such a pause says how many
// `what` went unwritten.
void log_limited(RefusalLog& limiter, uint32_t key, std::string line, const char* what) {
  unsigned long unwritten = 0;
  if (!limiter.note(key, &unwritten)) return;
  if (unwritten > 0) {
    line += std::string(" (с прошлой записи не записано ") + what + ": " +
            std::to_string(unwritten) + ")";
  }
  log_both(line, !detach);
}

// Keeps the session in session_table until it is destroyed; declared after
// the socket, so that the session leaves before its descriptor is closed.
class TableSeat {
 public:
  explicit TableSeat(int descriptor) : descriptor_(descriptor) {}
  ~TableSeat() { session_table.leave(descriptor_); }
  TableSeat(const TableSeat&) = delete;
  TableSeat& operator=(const TableSeat&) = delete;

 private:
  const int descriptor_;
};

// Marks the session as serving a request for its lifetime.
class Serving {
 public:
  explicit Serving(int descriptor) : descriptor_(descriptor) {
    session_table.served(descriptor_, true);
  }
  ~Serving() { session_table.served(descriptor_, false); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  const int descriptor_;
};

std::string prefix(unsigned long threadId) { return "[" + std::to_string(threadId) + "] : "; }

void send_reply(const Json::Value& value, unsigned long threadId, const ReplySender& send) {
  std::string text = JsonOut(value, false);
  send(text);
  session_log(prefix(threadId) + " <= " + withoutLineEnd(text));
}

const char* command_log_text(CmdCodes code) {
  switch (code) {
    case CMD_CONNECT: return "Запрос проверки соединения с процессингом Tavrel ";
    case CMD_CARD_INFO: return "Запрос на получение информации по карте";
    case CMD_PAY_BONUS: return "Запрос на cписание/начисление бонусов";
    case CMD_PAY_RETURN: return "Запрос на возврат бонусов";
    case CMD_COMMIT: return "Запрос на подтверждение списания/возврата бонусов";
    case CMD_UNDO: return "Запрос на отмену последней операции по списанию/возврату бонусов";
    case CMD_END: return "Инициализирована команда на закрытие сессии";
    case CMD_FLUSH:
    case CMD_SYNC_TASK: return "Получен запрос, который не поддерживается";
    default: return "Получен неизвестный запрос";
  }
}

// A POS command's claim on the operation lock, from before it waits for the
// lock to after its work: a warm-up of the centre connection gives way to it
// (runner/link_keeper.h).
class CommandTurn {
 public:
  explicit CommandTurn(LinkKeeper& keeper) : keeper_(keeper) { keeper_.commandBegins(); }
  ~CommandTurn() { keeper_.commandEnds(); }
  CommandTurn(const CommandTurn&) = delete;
  CommandTurn& operator=(const CommandTurn&) = delete;

 private:
  LinkKeeper& keeper_;
};

bool run_locked(tavrelRunner& runner, CmdCodes code, const Json::Value& block, Json::Value& slot,
                const std::function<void()>& deliver) {
  const CommandTurn turn(runner.linkKeeper());
  return runUnderLock([&] { dispatchCommand(runner, code, block, slot); }, slot, deliver);
}

// A request met by the stop: nothing of it runs, and the session closes the
// connection unanswered.
bool closed_by_stop(unsigned long threadId) {
  session_log(prefix(threadId) +
              " => (сервер останавливается: запрос не выполнен, соединение закрыто)");
  return true;
}

void command_failed(Json::Value& slot, const std::string& text) {
  slot = Json::Value(Json::objectValue);
  setReplyCode(slot, RC_NO_LINK, kNoLinkText);
  log_both(text, !detach);
}

}  // namespace

bool runUnderLock(const std::function<void()>& work, Json::Value& slot,
                  const std::function<void()>& deliver) {
  if (!operationsAdmitted()) return false;
  std::unique_lock<std::mutex> guard(lock_conns);
  // The stop may have begun while this session waited for the lock.
  if (!operationsAdmitted()) return false;
  try {
    work();
  } catch (const std::exception& e) {
    command_failed(slot, std::string("Ошибка выполнения команды : ") + e.what());
  } catch (...) {
    command_failed(slot, "Ошибка выполнения команды");
  }
  // A stop that began meanwhile is waiting for this lock to end the
  // process: the reply leaves first, so that the POS learns how the
  // operation the stop waited for ended.
  if (operationsAdmitted()) guard.unlock();
  deliver();
  return true;
}

Json::Value errorReply(int code, const char* errMsg) {
  Json::Value reply(Json::objectValue);
  setReplyCode(reply["ERROR"], code, errMsg);
  return reply;
}

bool processRequest(tavrelRunner& runner, const std::string& text, unsigned long threadId,
                    const ReplySender& send) {
  if (!operationsAdmitted()) return closed_by_stop(threadId);
  const std::string requestLine = prefix(threadId) + " => " + text;
  Json::Value request;
  if (!JsonParse(text, request) || !request.isObject()) {
    session_log(requestLine);
    send_reply(errorReply(RC_BAD_REQUEST, kBadRequestText), threadId, send);
    return false;
  }
  if (!runner.isJsonRoot(request)) {
    session_log(requestLine);
    send_reply(errorReply(RC_NO_ROOT, kNoRootText), threadId, send);
    return false;
  }
  const bool wrapped = runner.useJsonRoot();
  const std::string root = wrapped && runner.JsonRoot() ? runner.JsonRoot() : "";
  const Json::Value& block = wrapped ? request[root] : request;
  if (!block.isObject() || block.size() > kMaxMembers) {
    session_log(requestLine);
    send_reply(errorReply(RC_BAD_REQUEST, kBadRequestText), threadId, send);
    return false;
  }

  // The replies are built inside their envelope, so that sending one needs
  // no copy of what the commands answered.
  Json::Value envelope(Json::objectValue);
  Json::Value& replies = wrapped ? envelope[root] : envelope;
  replies = Json::Value(Json::objectValue);
  bool first = true;
  for (const std::string& word : block.getMemberNames()) {
    const CmdCodes code = getCmdCode(word);
    session_log(command_log_text(code));
    if (first) {
      session_log(requestLine);
      first = false;
    }
    Json::Value& slot = replies[word];
    const auto deliver = [&] { send_reply(envelope, threadId, send); };
    switch (code) {
      case CMD_END:
        run_locked(runner, code, block, slot, [] {});
        return true;
      case CMD_FLUSH:
      case CMD_SYNC_TASK:
        setReplyCode(slot, RC_UNSUPPORTED, kUnsupportedText);
        deliver();
        break;
      case CMD_UNKNOWN:
        setReplyCode(slot, RC_UNKNOWN_COMMAND, kUnknownCommandText);
        deliver();
        break;
      case CMD_CONNECT:
        // The monitoring check sends one: the journal is examined meanwhile
        // (journal_watch.h), while this waits for the lock and the centre.
        askJournalWatch();
        if (!run_locked(runner, code, block, slot, deliver)) return closed_by_stop(threadId);
        break;
      default:
        if (!run_locked(runner, code, block, slot, deliver)) return closed_by_stop(threadId);
        break;
    }
  }
  return false;
}

void* HandleTcpClient(void* socket) {
  pthread_detach(pthread_self());
  SessionPlace place;  // declared first: given back after the socket is closed
  std::unique_ptr<TCPSocket> sock(static_cast<TCPSocket*>(socket));
  TableSeat seat(sock->descriptor());
  const unsigned long threadId = static_cast<unsigned long>(pthread_self());
  try {
    std::string address;
    try {
      address = sock->getForeignAddress();
    } catch (const SocketException&) {
      log_both("Ошибка получения адреса клиента", !detach);
      return nullptr;
    }
    unsigned short port = 0;
    try {
      port = sock->getForeignPort();
    } catch (const SocketException&) {
      log_both("Ошибка получения порта клиента", !detach);
      return nullptr;
    }
    session_log("Подключение клиента " + address + ":" + std::to_string(port) + " в потоке " +
                std::to_string(threadId));
    session_log(std::string("Online State  : [") + (pRun && pRun->isOnline() ? "ONLINE" : "OFFLINE") +
                "][" + (pRun && pRun->NetStatus() ? "1" : "0") + "]");
    if (pRun == nullptr) return nullptr;

    ReplySender send = [&sock](const std::string& line) { sock->sendAll(line.data(), line.size()); };
    // On the stack: its pages become resident only as bytes arrive.
    char chunk[kReceiveChunk];
    RequestFramer framer;
    bool end = false;
    while (!end) {
      std::vector<RequestFramer::Item> requests;
      if (framer.waiting() && !sock->waitReadable(RequestFramer::kQuietTimeMs)) {
        framer.flush(&requests);
      } else {
        const std::size_t received = sock->recv(chunk, sizeof(chunk));
        if (received == 0) break;
        framer.feed(chunk, received, &requests);
      }
      for (const RequestFramer::Item& item : requests) {
        if (item.oversized) {
          session_log(prefix(threadId) + " => (запрос длиннее " +
                      std::to_string(RequestFramer::kMaxRequest) + " байт отброшен)");
          send_reply(errorReply(RC_BAD_REQUEST, kBadRequestText), threadId, send);
          continue;
        }
        if (item.crowded) {
          session_log(prefix(threadId) + " => (запрос из более чем " +
                      std::to_string(RequestFramer::kMaxValues) + " значений JSON отброшен)");
          send_reply(errorReply(RC_BAD_REQUEST, kBadRequestText), threadId, send);
          continue;
        }
        if (item.unfinished) {
          session_log(prefix(threadId) + " => " + item.text);
          if (item.cut == RequestFramer::Item::kNextRequest) {
            session_log(prefix(threadId) + " => (запрос прерван началом следующего)");
          } else {
            session_log(prefix(threadId) + " => (запрос не завершён за " +
                        std::to_string(RequestFramer::kQuietTimeMs) + " мс)");
          }
          send_reply(errorReply(RC_BAD_REQUEST, kBadRequestText), threadId, send);
          continue;
        }
        Serving serving(sock->descriptor());
        ValueBudget::Hold hold(value_budget, item.values);
        if (processRequest(*pRun, item.text, threadId, send)) {
          end = true;
          break;
        }
      }
    }
  } catch (...) {
    // A failed receive or send ends the session; the process goes on.
  }
  return nullptr;
}

void setClientFilter(const ClientFilter& filter) {
  std::lock_guard<std::mutex> guard(filter_mutex);
  client_filter = filter;
}

namespace {

// False when the allow-list does not admit the peer of `client`; then
// `*address` is its address ("" when the peer has gone already and none can
// be read) and `*key` that address as a number.
bool admitted(const TCPSocket& client, std::string* address, uint32_t* key) {
  std::lock_guard<std::mutex> guard(filter_mutex);
  if (!client_filter.restricted()) return true;
  try {
    *address = client.getForeignAddress();
  } catch (const SocketException&) {
    return false;
  }
  return ParseIPv4(*address, key) && client_filter.admits(*key);
}

// The peer address of `client` as a number; 0 when it cannot be read.
uint32_t peer_key(const TCPSocket& client) {
  uint32_t key = 0;
  try {
    if (!ParseIPv4(client.getForeignAddress(), &key)) key = 0;
  } catch (const SocketException&) {
  }
  return key;
}

}  // namespace

void admitClient(std::unique_ptr<TCPSocket> client) {
  if (!client) return;
  std::string address;
  uint32_t key = 0;
  if (!admitted(*client, &address, &key)) {
    client.reset();  // closed unanswered, before anything is counted or started for it
    // A peer that reset before the accept leaves no address to name and no
    // session to refuse: nothing is written for it.
    if (!address.empty()) {
      log_limited(refusal_log, key,
                  "Отказ в подключении: адрес " + address + " не входит в AllowedClients", "отказов");
    }
    return;
  }
  if (address.empty()) key = peer_key(*client);
  // Connections are admitted on this thread only, so the number of live
  // sessions cannot grow between the count and the entry. No session is
  // evicted while too many evicted ones are still ending: the new one is
  // refused then.
  const bool roomForThread = open_sessions.load() < kMaxSessions + kMaxClosingSessions;
  uint32_t evicted = 0;
  if (roomForThread && session_table.live() >= static_cast<std::size_t>(kMaxSessions) &&
      session_table.evict(&evicted)) {
    log_limited(eviction_log, evicted,
                "Закрыто подключение " + IPv4Text(evicted) + ": открыто сессий " +
                    std::to_string(kMaxSessions) + " (предел), оно дольше всех было без запроса",
                "закрытий");
  }
  if (!roomForThread || session_table.live() >= static_cast<std::size_t>(kMaxSessions)) {
    client.reset();  // closed before anything else is done for it
    log_limited(limit_log, key,
                "Отказ в подключении: открыто сессий " + std::to_string(kMaxSessions) + " (предел)",
                "отказов");
    return;
  }
  open_sessions.fetch_add(1);
  const int descriptor = client->descriptor();
  session_table.enter(descriptor, key);
  pthread_t thread;
  TCPSocket* handed = client.release();
  if (pthread_create(&thread, nullptr, HandleTcpClient, handed) != 0) {
    open_sessions.fetch_sub(1);
    session_table.leave(descriptor);
    log_both("Ошибка создание потока подключения клиента", !detach);
    delete handed;
  }
}
