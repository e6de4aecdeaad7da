#include "runner/runner.h"

#include "base/config.h"
#include "base/log.h"
#include "base/reply_codes.h"
#include "interface/ws_ctx.h"
#include "runner/operation_frame.h"
#include "util/convert.h"
#include "util/text_field.h"

namespace {

std::string setting(const char* key, const Json::Value& conf) { return getConfVal(key, conf, ""); }

bool flag_setting(const char* key, const Json::Value& conf) { return str2bool(setting(key, conf)); }

// The fallback stays when the text is empty or holds no number.
int int_setting(const char* key, const Json::Value& conf, int fallback) {
  int value = fallback;
  std::string text = setting(key, conf);
  if (!text.empty()) _stoi(text, &value, nullptr, 10);
  return value;
}

}  // namespace

CentreLimits readCentreLimits(const Json::Value& conf) {
  CentreLimits limits;
  limits.connectTimeout = int_setting("ConnectTimeout", conf, CentreLimits::kDefaultSeconds);
  limits.sendRecvTimeout = int_setting("SendRecvTimeout", conf, CentreLimits::kDefaultSeconds);
  limits.retryCount = int_setting("RetryCount", conf, 1);
  if (limits.connectTimeout <= 0) limits.connectTimeout = CentreLimits::kDefaultSeconds;
  if (limits.sendRecvTimeout < 0) limits.sendRecvTimeout = limits.connectTimeout;
  if (limits.sendRecvTimeout == 0) limits.sendRecvTimeout = CentreLimits::kDefaultSeconds;
  if (limits.retryCount < 1) limits.retryCount = 2;
  return limits;
}

namespace {

// The parts of the bounds below, in 64 bits: a time limit of INT_MAX seconds
// must not overflow their sum.
// One journal write: the busy wait for the journal's lock, and a second for
// the write itself.
const long long kJournalWriteSeconds = storage::kBusyTimeoutMs / 1000 + 1;
// One write of a reply into its row: the shorter wait for the journal's
// lock (a reply that still cannot be written is kept for later), and a
// second for the write itself.
const long long kReplyWriteSeconds = (OperationJournal::kReplyWaitMs + 999) / 1000 + 1;
// What the parts leave out: the process's own work between them.
const long long kBoundMarginSeconds = 5;
// No bound is longer than a day.
const long long kLongestBoundSeconds = 86400;

// Every attempt the limits allow, each at its full time limit, after a pause
// of one second (counted for the first attempt too) and with
// `journalWrites` journal writes of its own. An attempt is one whole
// transfer: libcurl's limit of the whole transfer, SendRecvTimeout, holds
// its connection phase too (wspost_perform).
long long attempts_seconds(const CentreLimits& limits, long long journalWrites) {
  const long long attempt =
      static_cast<long long>(limits.sendRecvTimeout) + 1 + journalWrites * kJournalWriteSeconds;
  return static_cast<long long>(limits.retryCount) * attempt;
}

int with_margin(long long seconds) {
  const long long total = seconds + kBoundMarginSeconds;
  return static_cast<int>(total > kLongestBoundSeconds ? kLongestBoundSeconds : total);
}

}  // namespace

int startupBoundSeconds(const Json::Value& conf) {
  // The journal opened, then the connection check, which journals nothing.
  return with_margin(kJournalWriteSeconds + attempts_seconds(readCentreLimits(conf), 0));
}

int stopBoundSeconds(const Json::Value& conf) {
  // The write-ahead row in every attempt; before the first one, a try of
  // the replies the journal still owes; after the last, the reply's half of
  // the row.
  return with_margin(attempts_seconds(readCentreLimits(conf), 1) + 2 * kReplyWriteSeconds);
}

tavrelRunner::tavrelRunner() = default;

tavrelRunner::~tavrelRunner() { endTavrelCRM(); }

void tavrelRunner::set_log_path(const char* path) { AssignText(logPath, path); }
void tavrelRunner::set_log_file(const char* path) { AssignText(logFile, path); }
void tavrelRunner::set_err_file(const char* path) { AssignText(errFile, path); }
void tavrelRunner::set_dbg_file(const char* path) { AssignText(dbgFile, path); }
void tavrelRunner::set_pid_file(const char* path) { AssignText(pidFile, path); }
void tavrelRunner::set_dbfile(const char* path) { AssignText(dbFile, path); }

const char* tavrelRunner::getTerminal() const { return TextOrNull(defaultTerminal); }
const char* tavrelRunner::getLocation() const { return TextOrNull(defaultLocation); }
const char* tavrelRunner::getUserID() const { return TextOrNull(userId); }
const char* tavrelRunner::getUserPass() const { return TextOrNull(userPass); }
const char* tavrelRunner::getSessionType() const { return TextOrNull(sessionType); }
const char* tavrelRunner::getToken() const { return TextOrNull(token); }
const char* tavrelRunner::getEndPoint() const { return TextOrNull(endPoint); }
void tavrelRunner::setTerminal(const char* text) { AssignText(defaultTerminal, text); }
void tavrelRunner::setLocation(const char* text) { AssignText(defaultLocation, text); }
void tavrelRunner::setUserID(const char* text) { AssignText(userId, text); }
void tavrelRunner::setUserPass(const char* text) { AssignText(userPass, text); }
void tavrelRunner::setSessionType(const char* text) { AssignText(sessionType, text); }
void tavrelRunner::setToken(const char* text) { AssignText(token, text); }
void tavrelRunner::setEndPoint(const char* text) { AssignText(endPoint, text); }

bool tavrelRunner::isJsonRoot(const Json::Value& request) const {
  if (!checkPmtJsonRoot) return true;
  if (pmtJsonRootName.empty()) return false;
  return request.isObject() && request.isMember(pmtJsonRootName);
}

const char* tavrelRunner::JsonRoot() const { return TextOrNull(pmtJsonRootName); }

void tavrelRunner::setCard(tavrelCardInfo* card) {
  if (card == nullptr || card == cardRecord) return;
  if (cardRecord != nullptr && !cardRecord->self_owned()) delete cardRecord;
  cardRecord = card;
}

void tavrelRunner::clearInfo() {
  if (cardRecord != nullptr && !cardRecord->self_owned()) delete cardRecord;
  cardRecord = nullptr;
}

void tavrelRunner::clearConnInfo() { connSet.clear(); }
void tavrelRunner::clearCardInfo() { cardSet.clear(); }
void tavrelRunner::clearPaymentInfo() { pending.paymentSet().clear(); }
void tavrelRunner::clearRtrnInfo() { pending.rtrnSet().clear(); }
void tavrelRunner::clearCommitInfo() { commitSet.clear(); }
void tavrelRunner::clearUndoInfo() { undoSet.clear(); }

ProductSettings tavrelRunner::productSettings() const {
  ProductSettings products;
  products.idLength = static_cast<unsigned>(getProductIdLenght());
  products.zeroFill = isProductZeroFilled();
  return products;
}

int tavrelRunner::runFrame(FrameOperation& op, const Json::Value& block, Json::Value& reply) {
  CentreLink link = centreLink();
  OperationDefaults defaults;
  defaults.location = getLocation();
  defaults.terminal = getTerminal();
  defaults.products = productSettings();
  OperationFrame frame(link, journal, pending, cardRecord, defaults);
  return frame.run(op, block, reply);
}

WS_ctx* tavrelRunner::initFramework() {
  if (wsCtx == nullptr) {
    wsCtx = wsctx_new();
    if (wsCtx == nullptr) throw tavrelException("Ошибка инициализации модуля работы с Tavrel", false);
  }
  wsctx_init(wsCtx);
  return wsCtx;
}

void tavrelRunner::readSettings(const Json::Value& conf) {
  daemonNeedConnect = flag_setting("DaemonNeedConnect", conf);
  checkPmtJsonRoot = flag_setting("CheckPmtJsonRoot", conf);
  pmtJsonRootName = setting("PmtJsonRootName", conf);
  defaultTerminal = setting("Terminal", conf);
  defaultLocation = setting("Locaion", conf);
  endPoint = setting("ConnectionString", conf);
  wsctx_set_endpoint(wsCtx, endPoint.c_str());
  useTLS = flag_setting("UseTLS", conf);
  certFilePath = setting("CertFilePath", conf);
  certsCAPath = setting("CertsCAPath", conf);
  certKeyFile = setting("CertKeyFile", conf);
  certKeyPassword = setting("CertKeyPassword", conf);
  randomDataPath = setting("RandomDataPath", conf);
  tlsSettings.ca_path = certsCAPath;
  tlsSettings.pinned_keys = setting("PinnedPublicKey", conf);
  tlsSettings.cert_file = certFilePath;
  tlsSettings.key_file = certKeyFile;
  tlsSettings.key_password = certKeyPassword;
  userId = setting("UserId", conf);
  userPass = setting("UserPass", conf);
  const CentreLimits limits = readCentreLimits(conf);
  connectTimeout = limits.connectTimeout;
  sendRecvTimeout = limits.sendRecvTimeout;
  retryCount = limits.retryCount;
  flushTimeout = int_setting("BackgndFlushPeriod", conf, 0);
  offlineCheckTimeout = int_setting("OfflineCheckPeriod", conf, 0);
  sessionTokenTTL = int_setting("SessionTokenTTL", conf, 0);
  debug = flag_setting("DebugEnable", conf);
  productIdLength = int_setting("ProductIdLength", conf, 0);
  productIdZeros = flag_setting("ProductIdZeros", conf);
}

void tavrelRunner::openJournal() {
  runner_log("Инициализация локальной БД для Tavrel");
  journalDb.setDBPath(TextOrNull(dbFile));
  const char* path = journalDb.getDBPath();
  std::string shown = std::string("[ ") + (path ? path : " - ") + " ]";
  if (storage::TavrelDb::dbExists(path)) {
    runner_log("Открытие БД : " + shown);
    journalDb.open();
  } else {
    runner_log("Создание новой БД : " + shown);
    journalDb.initDb();
  }
  if (journalDb.err() != 0) {
    // The file and the system's reason (a directory the service user may
    // not write, a read-only file system) tell the administrator what to
    // mend; SQLite's text alone does not.
    throw tavrelException(std::string("ERROR: Ошибка инициализации БД : ") + (path ? path : "-") +
                              " : " + journalDb.errText(),
                          false);
  }
  runner_log("Успешно");
  // Rows with a request and no reply are operations whose outcome at the
  // centre is unknown (a stop or a fault between the call and its record).
  long long unanswered = 0;
  const int rc = journalDb.CountUnanswered(&unanswered);
  if (rc != 0) {
    runner_log(std::string("Операций в журнале без ответа : не удалось сосчитать (") +
                   sqlite3_errstr(rc) + ")",
               true);
  } else if (unanswered > 0) {
    runner_log("Операций в журнале без ответа : " + n2str(unanswered) +
                   " (их нужно сверить с процессингом)",
               true);
  } else {
    runner_log("Операций в журнале без ответа : 0");
  }
}

int tavrelRunner::InitTavrelCRM(const Json::Value& conf) {
  if (initialized) return 0;
  if (wsCtx == nullptr) initFramework();
  readSettings(conf);
  // Settings that cannot be used stop the start: the daemon would otherwise
  // talk to its centre in a way nobody asked for.
  std::string problem;
  if (readStrictFlag("KeepAlive", conf, true, &keepAlive, &problem) != 0 ||
      readStrictSeconds("KeepAliveMaxIdle", conf, keepAliveMaxIdle, 1, 86400, &keepAliveMaxIdle,
                        &problem) != 0 ||
      LinkKeeper::readSettings(conf, &warmUpSettings, &problem) != 0 ||
      wstls_check(&tlsSettings, &problem) != 0) {
    throw tavrelException(problem, false);
  }

  wsCtx->max_attempts = retryCount;
  wsCtx->connect_timeout = static_cast<unsigned>(connectTimeout);
  wsCtx->recv_timeout = sendRecvTimeout;
  wsCtx->send_timeout = sendRecvTimeout;
  wsCtx->tls = useTLS ? 1 : 0;
  wsCtx->tls_settings = &tlsSettings;
  link.reset(keepAlive ? new WS_link(keepAliveMaxIdle) : nullptr);
  wsCtx->link = link.get();
  wsCtx->report = runner_log;
  wsctx_reset_counter(wsCtx);

  openJournal();
  pending.restore(journalDb, wsCtx, productSettings());
  if (useTLS) runner_log("Инициализация SSL/TLS");
  runner_log(wstls_describe(&tlsSettings, endPoint, wsCtx->tls));
  runner_log(keepAlive ? "Соединение с процессингом сохраняется между вызовами (KeepAlive), "
                         "не дольше " + n2str(keepAliveMaxIdle) + " с простоя"
                       : std::string("Новое соединение с процессингом на каждый вызов (KeepAlive = 0)"));
  if (keepAlive) {
    runner_log(warmUpSettings.on
                   ? "Прогрев соединения после его закрытия процессингом (WarmUp) : не чаще раза в " +
                         n2str(warmUpSettings.intervalSeconds) + " с, до " +
                         n2str(warmUpSettings.windowSeconds) + " с после команды POS"
                   : std::string("Соединение не прогревается (WarmUp = 0)"));
  }

  Json::Value block(Json::objectValue);
  block["Connect"] = Json::Value(Json::objectValue);
  Json::Value reply;
  int result = runConnInfo(block, reply);
  if (result == RC_NO_LINK || result == RC_UNANSWERED) runner_log("Не удалось получить ответ от процессинга Tavrel");
  if (result != 0) {
    std::string text = "ERROR: Ошибка инициализации модуля работы Tavrel : [";
    if (reply.isObject() && reply["err"].isString()) text += reply["err"].asString();
    text += "]";
    if (reply.isObject() && reply["errMsg"].isString()) text += " : " + reply["errMsg"].asString();
    if (reply.isObject() && reply["errInfo"].isString()) {
      text += " : Detail :" + reply["errInfo"].asString();
    }
    if (daemonNeedConnect) throw tavrelException(text, false);
  }
  initialized = true;
  keeper.attach(link.get(), endPoint,
                WS_post{&tlsSettings, wsCtx->tls, static_cast<long>(connectTimeout),
                        static_cast<long>(sendRecvTimeout)},
                warmUpSettings);
  runner_log(std::string("Статус соединения : ( Connected = ") +
             (linkState.connected ? " TRUE )" : " FALSE )"));
  runner_log(std::string("Демон инициализирован в режиме ") +
             (linkState.online ? "ONLINE" : "OFFLINE"));
  return result;
}

void tavrelRunner::releaseContext() {
  if (wsCtx == nullptr) return;
  wsctx_destroy(wsCtx);
  wsctx_done(wsCtx);
  wsctx_free(wsCtx);
  wsCtx = nullptr;
}

int tavrelRunner::endTavrelCRM() {
  journal.flushAtEnd();
  clearInfo();
  clearConnInfo();
  clearCardInfo();
  clearPaymentInfo();
  clearRtrnInfo();
  clearCommitInfo();
  clearUndoInfo();
  releaseContext();
  keeper.detach();
  link.reset();
  initialized = false;
  linkState.online = false;
  linkState.connected = false;
  journalDb.close();
  return 0;
}
