// tavrelRunner: the one object through which the daemon talks to the
// processing centre. It holds the settings, the shared call context, the
// journal, the card record, the connection state, the last command and the
// message objects of the last call of each kind.
//
// Not thread-safe by design: the client sessions call every operation and
// clear operation only while they hold the process-wide operation lock.
#ifndef NORVALEN_RUNNER_RUNNER_H_
#define NORVALEN_RUNNER_RUNNER_H_

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

#include "base/commands.h"
#include "interface/cards.h"
#include "interface/commits.h"
#include "interface/connect.h"
#include "interface/payment.h"
#include "interface/rtrn.h"
#include "interface/undo.h"
#include "interface/ws_link.h"
#include "interface/ws_tls.h"
#include "runner/card_record.h"
#include "runner/link_keeper.h"
#include "runner/message_set.h"
#include "runner/pending_payment.h"
#include "runner/tavrel_exception.h"
#include "storage/tavrel_db.h"

struct WS_ctx;
class FrameOperation;

// An operation's private copy of the call context, released at the
// operation's end whatever way it leaves.
struct PrivateContextRelease {
  void operator()(WS_ctx* ctx) const;
};
using PrivateContext = std::unique_ptr<WS_ctx, PrivateContextRelease>;

using ConnectionSet = MessageSet<interface::connect::Connection_Proxy, interface::connect::Connection_Input,
                                 interface::connect::Connection_Output>;
using CardSet =
    MessageSet<interface::cards::Card_Proxy, interface::cards::Card_Input, interface::cards::Card_Output>;
using PaymentSet = MessageSet<interface::payment::Payment_Proxy, interface::payment::Payment_Input,
                              interface::payment::Payment_Output>;
using RtrnSet =
    MessageSet<interface::rtrn::Rtrn_Proxy, interface::rtrn::Rtrn_Input, interface::rtrn::Rtrn_Output>;
using CommitSet = MessageSet<interface::commits::Commit_Proxy, interface::commits::Commit_Input,
                             interface::commits::Commit_Output>;
using UndoSet =
    MessageSet<interface::undo::Undo_Proxy, interface::undo::Undo_Input, interface::undo::Undo_Output>;

// The processing centre's time limits and attempt limit as the runner
// applies them. A time limit that is not positive would reach the transport
// as "no limit", so a centre that accepts the connection and never answers
// would hold the operation lock for ever: it takes the default instead. A
// negative "SendRecvTimeout" takes the (positive) "ConnectTimeout"; a
// "RetryCount" below 1 becomes 2.
struct CentreLimits {
  static const int kDefaultSeconds = 10;
  int connectTimeout = kDefaultSeconds;
  int sendRecvTimeout = kDefaultSeconds;
  int retryCount = 2;
};
CentreLimits readCentreLimits(const Json::Value& conf);

// The longest that InitTavrelCRM can take with these settings: the journal's
// busy wait, then every attempt of the first connection check at its full
// time limit with the pause between attempts, plus a margin. A background
// start waits this long for the daemon to report that it serves.
int startupBoundSeconds(const Json::Value& conf);
// The longest that one operation can take with these settings: every
// attempt at its full time limit, with the pause before it and its
// write-ahead journal row, then the reply's half of the row and the repeats
// of that write (operation_frame.h), plus a margin. A stop waits this long
// for the operation that runs.
int stopBoundSeconds(const Json::Value& conf);

class tavrelRunner {
 public:
  tavrelRunner();
  ~tavrelRunner();
  tavrelRunner(const tavrelRunner&) = delete;
  tavrelRunner& operator=(const tavrelRunner&) = delete;

  // File names from start-up (null is empty); kept for reference, except the
  // journal path.
  void set_log_path(const char* path);
  void set_log_file(const char* path);
  void set_err_file(const char* path);
  void set_dbg_file(const char* path);
  void set_pid_file(const char* path);
  void set_dbfile(const char* path);

  // Creates the shared call context when there is none and sets it to its
  // defaults; throws tavrelException when it cannot be had.
  WS_ctx* initFramework();
  // Reads the settings, opens or creates the journal and checks the centre.
  // Returns the check's result (0 when already initialised); throws
  // tavrelException when the journal fails, or when the check fails and
  // "DaemonNeedConnect" is on.
  int InitTavrelCRM(const Json::Value& conf);
  // Releases the card record, the message sets, the call context and closes
  // the journal; returns 0.
  int endTavrelCRM();

  // The operations: each takes the whole request block and replaces the
  // reply slot of its command word; returns 0 or the failure's code.
  int runConnInfo(const Json::Value& block, Json::Value& reply);
  int runCardInfo(const Json::Value& block, Json::Value& reply);
  int runPaymentInfo(const Json::Value& block, Json::Value& reply, bool flag);
  int runRtrnInfo(const Json::Value& block, Json::Value& reply, bool flag);
  int runCommitInfo(const Json::Value& block, Json::Value& reply, bool flag);
  int runUndoInfo(const Json::Value& block, Json::Value& reply, bool flag);

  void clearConnInfo();
  void clearCardInfo();
  void clearPaymentInfo();
  void clearRtrnInfo();
  void clearCommitInfo();
  void clearUndoInfo();

  // POS envelope.
  bool isJsonRoot(const Json::Value& request) const;
  const char* JsonRoot() const;
  bool useJsonRoot() const { return checkPmtJsonRoot; }

  bool isOnline() const { return online; }
  bool NetStatus() const { return netStatus != 0; }
  bool debugEnabled() const { return debug; }
  bool isInitialized() const { return initialized; }
  bool isConnected() const { return connected; }
  bool isUndoAllow() const { return IsPaymentKind(lastCommand); }
  CmdCodes getLastCommand() const { return lastCommand; }
  void setLastCommand(CmdCodes code) { lastCommand = code; }

  storage::TavrelDb* Storage() { return &journalDb; }

  // Replies that the journal refused when their operation ended (a lock
  // held past kReplyWaitMs, a full disk): kept in memory and written into
  // their rows as soon as the journal takes them, by the service's
  // background writer, before the next operation's row, and at the end.
  // Returns how many are still waiting. Under the operation lock.
  int writeKeptReplies();
  // Read without the lock by the background writer.
  bool hasKeptReplies() const { return keptReplyCount.load() > 0; }
  tavrelCardInfo* cardInfo() const { return cardRecord; }
  void setCard(tavrelCardInfo* card);
  void clearInfo();

  int getProductIdLenght() const { return productIdLength < 0 ? 0 : productIdLength; }
  bool isProductZeroFilled() const { return productIdLength > 0 ? productIdZeros : false; }

  const char* getTerminal() const;
  const char* getLocation() const;
  const char* getUserID() const;
  const char* getUserPass() const;
  const char* getSessionType() const;
  const char* getToken() const;
  const char* getEndPoint() const;
  void setTerminal(const char* text);
  void setLocation(const char* text);
  void setUserID(const char* text);
  void setUserPass(const char* text);
  void setSessionType(const char* text);
  void setToken(const char* text);
  void setEndPoint(const char* text);  // the runner's copy only
  int getFlushTimeout() const { return flushTimeout; }
  int getOfflineCheckTimeout() const { return offlineCheckTimeout; }

  // Settings as read, for inspection.
  int getRetryCount() const { return retryCount; }
  int getConnectTimeout() const { return connectTimeout; }
  int getSendRecvTimeout() const { return sendRecvTimeout; }
  bool getUseTLS() const { return useTLS; }
  bool getKeepAlive() const { return keepAlive; }
  // The kept connection's upkeep between cheques (link_keeper.h): the
  // sessions and the service's link warmer reach it here.
  LinkKeeper& linkKeeper() { return keeper; }
  const WS_tls& centreTls() const { return tlsSettings; }
  bool getDaemonNeedConnect() const { return daemonNeedConnect; }
  WS_ctx* sharedContext() const { return wsCtx; }

 private:
  // The frame runs every operation; operations reach the runner through it.
  friend class FrameOperation;

  // The operation frame (operation_frame.h) and its steps, in the order
  // they run (operation_frame.cpp).
  struct OperationRow {
    bool written = false;  // by this operation, in one of its attempts
    std::string key;       // the row's key once written
  };
  int runFrame(FrameOperation& op, const Json::Value& block, Json::Value& reply);
  // The reply an operation starts from: -1, "Отсутствует соединение".
  static Json::Value startingReply();
  // Everything before the first attempt; RC_OK, or the code of an early
  // exit with `local` as the reply.
  int openOperation(FrameOperation& op, PrivateContext* ctx, Json::Value& local);
  // The runner's loop of the attempts; returns the operation's result.
  int runAttempts(FrameOperation& op, WS_ctx* ctx, const Json::Value& block, OperationRow* row,
                  Json::Value& local);
  // The register's article-code settings, given to a request that sends
  // purchase lines before it is read.
  void applyProductSettings(OperationMessages& set) const;
  // The request read and completed; a code other than RC_OK is in `local`.
  int readAttemptRequest(FrameOperation& op, const Json::Value& block, Json::Value& local);
  // The write-ahead row; RC_JOURNAL_REFUSED, with the reason in `local`,
  // when it cannot be had.
  int writeAheadRow(FrameOperation& op, const Json::Value& block, OperationRow* row,
                    Json::Value& local);
  storage::TransactDB describeOperation(FrameOperation& op, interface::JournalledInput& in);
  // The last command, the reply's half of the row, the release.
  void finishOperation(FrameOperation& op, const OperationRow& row, const Json::Value& reply,
                       int result);
  void saveReplyHalf(const OperationRow& row, const Json::Value& reply, int result);
  // One write of a reply into its row, waiting at most kReplyWaitMs for a
  // lock; UpdRespond's code.
  int writeReply(storage::TransactDB* record, const Json::Value& reply, int result);
  // The pending payment's file (pending_payment.h) brought up to date after
  // an operation, or once a payment's row is written.
  void persistPending(FrameOperation& op, const Json::Value& block, const OperationRow& row);
  void keepPending(const Json::Value& state);
  // At start-up: the pending payment of the file, if the journal agrees.
  void restorePending();

  // The steps the connection check shares with the frame.
  PrivateContext privateContext();
  // The attempt's number (from 0) after the pause before a repeat and the
  // attempt's log line.
  int beginAttempt(WS_ctx* ctx);
  // `post` with the debug lines of the request sent and the answer.
  int postLogged(const interface::InputInterfaces& in, const interface::OutputInterfaces& out,
                 const char* recvPrefix, const std::function<int()>& post);
  // The reply from an answered call: the centre's code passed on
  // (readCentreCode), the link state. `check`: the connection check's rules.
  void judgeAnswer(Json::Value& local, const interface::OutputInterfaces& out, WS_ctx* ctx,
                   bool check);
  // The reply from a failed call; true when it is a "no link" failure.
  bool judgeFailure(Json::Value& local, int result, WS_ctx* ctx);

  // The card record, created on demand; null when it cannot be had.
  tavrelCardInfo* ensureCard();
  void readSettings(const Json::Value& conf);
  void openJournal();
  void releaseContext();

  tavrelCardInfo* cardRecord = nullptr;
  std::string pmtJsonRootName = "TVL";
  bool checkPmtJsonRoot = true;
  bool useTLS = true;
  std::string logPath, logFile, errFile, dbgFile, pidFile;
  std::string dbFile;
  bool debug = false;
  int productIdLength = 0;
  bool productIdZeros = false;
  bool daemonNeedConnect = false;
  std::string endPoint;
  std::string userId;
  std::string userPass;
  std::string token;
  std::string sessionType = "Stateless";
  std::string defaultTerminal;
  std::string defaultLocation;
  int sessionTokenTTL = 300;
  int connectTimeout = 10;
  int sendRecvTimeout = 10;
  int retryCount = 2;
  int flushTimeout = 900;
  int offlineCheckTimeout = 900;
  std::string certFilePath, certKeyFile, certKeyPassword, certsCAPath, randomDataPath;
  // "KeepAlive": one connection to the centre kept across calls (link).
  bool keepAlive = true;
  // "KeepAliveMaxIdle": the longest a kept connection may sit idle.
  int keepAliveMaxIdle = static_cast<int>(kLinkDefaultMaxIdleSeconds);
  // "WarmUp", "WarmUpInterval", "WarmUpWindow", and the upkeep they steer.
  LinkKeeper::Settings warmUpSettings;
  LinkKeeper keeper;
  // How the centre is checked, lent to every call context.
  WS_tls tlsSettings;
  // The kept connection, lent to every call context; null with "KeepAlive"
  // off. Released after the shared context, which borrows it.
  std::unique_ptr<WS_link> link;
  storage::TavrelDb journalDb;
  WS_ctx* wsCtx = nullptr;
  ConnectionSet connSet;
  CardSet cardSet;
  PaymentSet paymentSet;  // kept for the Commit or Undo that settles it
  RtrnSet rtrnSet;        // likewise
  CommitSet commitSet;
  UndoSet undoSet;
  bool initialized = false;
  bool connected = false;
  // Read without the lock by every new session for its first log line.
  std::atomic<bool> online{false};
  bool opOffline = false;
  std::atomic<int> netStatus{0};
  CmdCodes lastCommand = CMD_UNKNOWN;
  // The last PayBonus or PayReturn as it outlives the process.
  PendingFile pendingFile;
  // A reply whose row the journal refused, with what completes the row.
  struct KeptReply {
    storage::TransactDB record;
    Json::Value reply;
    int result;
  };
  std::deque<KeptReply> keptReplies;
  std::atomic<int> keptReplyCount{0};
};

// The runner's log lines: always the byte form, to the operation log, and
// with `alsoError` a second time to the error log.
void runner_log(const std::string& text, bool alsoError = false);

#endif  // NORVALEN_RUNNER_RUNNER_H_
