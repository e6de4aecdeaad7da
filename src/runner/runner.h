// tavrelRunner: the one object through which the daemon talks to the
// processing centre. It holds the settings, the shared call context, the
// journal, the card record, the connection state, the last command and the
// message objects of the last call of each kind. Its operations run on the
// operation frame (operation_frame.h), which it builds for each operation
// from its parts: the centre link (centre_link.h), the journal
// (operation_journal.h), the pending payment (pending_payment.h) and the
// card record.
//
// Not thread-safe by design: the client sessions call every operation and
// clear operation only while they hold the process-wide operation lock.
#ifndef NORVALEN_RUNNER_RUNNER_H_
#define NORVALEN_RUNNER_RUNNER_H_

#include <memory>
#include <string>

#include <json/json.h>

#include "base/commands.h"
#include "interface/ws_link.h"
#include "interface/ws_tls.h"
#include "runner/card_record.h"
#include "runner/centre_link.h"
#include "runner/link_keeper.h"
#include "runner/message_set.h"
#include "runner/operation_frame.h"
#include "runner/operation_journal.h"
#include "runner/pending_payment.h"
#include "runner/runner_log.h"
#include "runner/tavrel_exception.h"
#include "storage/tavrel_db.h"

struct WS_ctx;
class FrameOperation;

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

  bool isOnline() const { return linkState.online; }
  bool NetStatus() const { return linkState.netStatus != 0; }
  // Kept as part of the runner's documented interface; the daemon itself
  // does not call it.
  bool debugEnabled() const { return debug; }
  bool isInitialized() const { return initialized; }
  bool isConnected() const { return linkState.connected; }
  bool isUndoAllow() const { return pending.undoPrecondition(); }
  CmdCodes getLastCommand() const { return pending.lastCommand(); }
  void setLastCommand(CmdCodes code) { pending.setLastCommand(code); }

  // Kept as part of the runner's documented interface; the daemon itself
  // does not call it.
  storage::TavrelDb* Storage() { return &journalDb; }

  // Replies that the journal refused when their operation ended
  // (operation_journal.h). Returns how many are still waiting. Under the
  // operation lock.
  int writeKeptReplies() { return journal.writeKeptReplies(); }
  // Read without the lock by the background writer.
  bool hasKeptReplies() const { return journal.hasKeptReplies(); }
  tavrelCardInfo* cardInfo() const { return cardRecord; }
  // Kept as part of the runner's documented interface; the daemon itself
  // does not call it.
  void setCard(tavrelCardInfo* card);
  void clearInfo();

  int getProductIdLenght() const { return productIdLength < 0 ? 0 : productIdLength; }
  bool isProductZeroFilled() const { return productIdLength > 0 ? productIdZeros : false; }

  const char* getTerminal() const;
  const char* getLocation() const;
  // Kept as part of the runner's documented interface, as are the setters
  // and the two periods below; the daemon itself does not call them.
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

  // The kept connection's upkeep between cheques (link_keeper.h): the
  // sessions and the service's link warmer reach it here.
  LinkKeeper& linkKeeper() { return keeper; }
  // The shared call context as the settings left it, for inspection.
  WS_ctx* sharedContext() const { return wsCtx; }

 private:
  // Runs `op` on the operation frame built from the runner's parts.
  int runFrame(FrameOperation& op, const Json::Value& block, Json::Value& reply);
  // The centre link of one operation over the shared context.
  CentreLink centreLink() { return CentreLink(wsCtx, linkState, debug); }
  ProductSettings productSettings() const;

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
  // The payment's and the return's message sets live in `pending`, with the
  // last command: they move together (pending_payment.h).
  CommitSet commitSet;
  UndoSet undoSet;
  bool initialized = false;
  // connected, online, opOffline, netStatus.
  LinkState linkState;
  // lastCommand, paymentSet, rtrnSet, the settled row, the file beside the
  // journal.
  PendingPayment pending;
  // The replies the journal still owes.
  OperationJournal journal{journalDb};
};

#endif  // NORVALEN_RUNNER_RUNNER_H_
