// The operation frame: the steps that every runner operation but the
// connection check runs, the journal's among them, and the steps the
// connection check shares (the private context, the attempt's opening, the
// judging of an answer or a failure).
#include "runner/operation_frame.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/reply_codes.h"
#include "interface/message_fields.h"
#include "interface/ws_ctx.h"
#include "runner/card_record.h"
#include "runner/runner.h"
#include "storage/operation_key.h"
#include "util/convert.h"
#include "util/json_value.h"

const char kCardBusyText[] = "Ошибка инициализации получения данных по карте : (система занята) ";

// ---- The hooks' defaults ----

void FrameOperation::onCardRecord(tavrelCardInfo& card) {
  if (traits_.forgetsPoints) card.setPoints(0);
}

int FrameOperation::readRequest(const Json::Value& block) {
  return messages_.request()->readRequest(block);
}

void FrameOperation::setKeys(storage::TransactDB& record, const interface::JournalledInput& in) {
  (void)in;
  record.ID(storage::ChequeKey(record.DateTime(), record.ChequeID(), traits_.code));
}

void FrameOperation::afterJournalRefusal() {
  messages_.clear();
  runner_.setLastCommand(CMD_UNKNOWN);
}

tavrelCardInfo* FrameOperation::card() { return runner_.cardInfo(); }

const interface::payment::Payment_Input* FrameOperation::keptPayment() const {
  return runner_.paymentSet.input.get();
}

const interface::rtrn::Rtrn_Input* FrameOperation::keptReturn() const {
  return runner_.rtrnSet.input.get();
}

namespace {

void set_text(Json::Value& reply, const char* key, const std::string& text) { reply[key] = text; }

// The text of a validation failure: the codes every family shares have one
// text each, any other code the operation's own.
std::string validation_text(const OperationTraits& traits, int code) {
  switch (code) {
    case RC_NO_CARD: return kNoCardText;
    case RC_CARD_TOO_LONG: return kCardTooLongText;
    case RC_NO_BLOCK: return kBadCommandText;
    default: return traits.format;
  }
}

// A payment or return without a card takes the card record's.
void complete_card(const tavrelCardInfo& kept, interface::ui_LOYMember& member) {
  if (member.cardnum.empty() && kept.getCardNum()) member.cardnum = kept.getCardNum();
  if (member.qr_code.empty() && kept.getQRCode()) member.qr_code = kept.getQRCode();
  if (member.qr_type.empty() && kept.getQRType()) member.qr_type = kept.getQRType();
  if (member.qr_type.empty()) member.qr_type = interface::defaultQrType(member.qr_code);
}

}  // namespace

// ---- The frame ----

void PrivateContextRelease::operator()(WS_ctx* ctx) const {
  wsctx_done(ctx);
  wsctx_free(ctx);
}

Json::Value tavrelRunner::startingReply() {
  Json::Value reply(Json::objectValue);
  setReplyCode(reply, RC_NO_LINK, kNoLinkText);
  return reply;
}

int tavrelRunner::runFrame(FrameOperation& op, const Json::Value& block, Json::Value& reply) {
  // A refusal for want of the journal row asked nobody, so it leaves the
  // state of the link as it was.
  const bool wasOnline = online;
  Json::Value local = startingReply();
  PrivateContext ctx;
  const int refused = openOperation(op, &ctx, local);
  if (refused != RC_OK) {
    reply = std::move(local);
    return refused;
  }
  OperationRow row;
  const int result = runAttempts(op, ctx.get(), block, &row, local);
  reply = std::move(local);
  if (result == RC_JOURNAL_REFUSED) {
    online = wasOnline;
    op.afterJournalRefusal();
    persistPending(op, block, row);
    return result;
  }
  finishOperation(op, row, reply, result);
  persistPending(op, block, row);
  return result;
}

int tavrelRunner::openOperation(FrameOperation& op, PrivateContext* ctx, Json::Value& local) {
  if (wsCtx == nullptr) return setReplyCode(local, RC_NO_CONTEXT, kNoContextText);
  tavrelCardInfo* current = ensureCard();
  if (current == nullptr) return setReplyCode(local, RC_NO_MEMORY, kNoMemoryText);
  op.onCardRecord(*current);
  opOffline = false;
  online = false;

  *ctx = privateContext();
  if (!*ctx) {
    runner_log(op.traits().busy);
    return setReplyCode(local, RC_NO_CONTEXT, op.traits().busy);
  }
  const char* endpoint = wsctx_endpoint(ctx->get());
  if (endpoint == nullptr || *endpoint == '\0') {
    runner_log(kNoUrlText);
    return setReplyCode(local, RC_NO_URL, kNoUrlText);
  }
  runner_log(op.traits().opening + std::string(endpoint) + " )");
  return op.preconditions(local);
}

// The runner's loop of the attempts (the whole account: ws_transport.h).
int tavrelRunner::runAttempts(FrameOperation& op, WS_ctx* ctx, const Json::Value& block,
                              OperationRow* row, Json::Value& local) {
  op.beforeLoop();
  wsctx_reset_counter(ctx);
  OperationMessages& set = op.messages();
  int result = RC_NO_LINK;
  while (!wsctx_outof_retries(ctx)) {
    set.clear();
    const int n = beginAttempt(ctx);
    set.create(ctx);
    result = readAttemptRequest(op, block, local);
    if (result != RC_OK) break;
    op.beforeCall();
    if (op.traits().journalled) {
      result = writeAheadRow(op, block, row, local);
      if (result != RC_OK) break;
    }
    interface::InputInterfaces* in = set.request();
    interface::OutputInterfaces* out = set.answer();
    in->request_text = in->serialize();
    result = postLogged(*in, *out, "DEBUG : RECV ON POST <= ",
                        [&] { return set.sender()->callService(in, out); });
    if (result == RC_OK) {
      judgeAnswer(local, *out, ctx, false);
      op.addAnswerMembers(local);
      break;
    }
    if (judgeFailure(local, result, ctx) && op.traits().noLinkMembers) {
      set_text(local, "MemberStatus", "00");
      set_text(local, "Status", "A");
    }
    // A call that consumed no attempt would repeat for ever.
    if (wsctx_attempt(ctx) == n) break;
  }
  return result;
}

void tavrelRunner::applyProductSettings(OperationMessages& set) const {
  if (interface::ProductCodeInput* products = set.productRequest()) {
    products->zero_fill = isProductZeroFilled();
    products->id_length = static_cast<unsigned>(getProductIdLenght());
  }
}

int tavrelRunner::readAttemptRequest(FrameOperation& op, const Json::Value& block,
                                     Json::Value& local) {
  applyProductSettings(op.messages());
  std::string text;
  int code = op.readRequest(block);
  if (code != RC_OK) {
    text = validation_text(op.traits(), code);
  } else {
    code = op.copyRequest(&text);
  }
  if (code != RC_OK) {
    setReplyCode(local, code, text);
    runner_log(text, true);
  }
  return code;
}

void tavrelRunner::finishOperation(FrameOperation& op, const OperationRow& row,
                                   const Json::Value& reply, int result) {
  setLastCommand(op.traits().code);
  if (op.traits().journalled) saveReplyHalf(row, reply, result);
  op.releaseAfterLoop();
}

// ---- The steps the connection check shares ----

PrivateContext tavrelRunner::privateContext() { return PrivateContext(wsctx_copy(wsCtx)); }

int tavrelRunner::beginAttempt(WS_ctx* ctx) {
  const int n = wsctx_attempt(ctx);
  if (n > 0) sleep(1);
  runner_log("Попытка :[" + n2str(n + 1) + "/" + n2str(wsctx_max_attempts(ctx)) + "]");
  return n;
}

int tavrelRunner::postLogged(const interface::InputInterfaces& in,
                             const interface::OutputInterfaces& out, const char* recvPrefix,
                             const std::function<int()>& post) {
  if (debug) runner_log("DEBUG : ON POST SEND => " + withoutLineEnd(in.request_text));
  const int result = post();
  if (debug) {
    runner_log(recvPrefix + out.response_text);
    runner_log("DEBUG : RETURN RESULT = " + n2str(result));
  }
  return result;
}

void tavrelRunner::judgeAnswer(Json::Value& local, const interface::OutputInterfaces& out,
                               WS_ctx* ctx, bool check) {
  // The answer decides: an earlier attempt that failed does not leave the
  // POS believing the operation went offline.
  local.removeMember("Offline");
  connected = true;
  online = true;
  netStatus = 1;
  set_text(local, "err", n2str(RC_OK));
  set_text(local, "errMsg", "");
  set_text(local, "errInfo", "");
  if (!out.err.empty()) {
    // A code too big for a number is still a refusal, and the reply
    // carries its own digits (see readCentreCode).
    std::string centreCode;
    int kind = readCentreCode(out.err, &centreCode);
    // The connection check counts a code without digits as 0.
    if (check && kind == CENTRE_NO_CODE) {
      kind = CENTRE_SUCCESS;
      centreCode = n2str(RC_OK);
    }
    if (kind == CENTRE_SUCCESS) {
      set_text(local, "err", centreCode);
      set_text(local, "errMsg", kSuccessText);
      if (check) return;
    } else if (kind == CENTRE_REFUSAL) {
      set_text(local, "err", centreCode);
      online = false;
      set_text(local, "Offline", "1");
    }
  }
  if (!out.errmsg.empty()) set_text(local, "errMsg", out.errmsg);
  const char* buff = wsctx_buff(ctx);
  set_text(local, "errInfo", buff ? buff : "");
  if (!out.message.empty()) set_text(local, "InfoMsg", out.message);
}

bool tavrelRunner::judgeFailure(Json::Value& local, int result, WS_ctx* ctx) {
  online = false;
  set_text(local, "Offline", "1");
  set_text(local, "err", n2str(result));
  const bool noLink = result == RC_NO_LINK || result == RC_UNANSWERED;
  if (noLink) {
    set_text(local, "errMsg", kNoAnswerText);
    netStatus = 0;
  }
  if (const char* buff = wsctx_buff(ctx)) set_text(local, "errInfo", buff);
  return noLink;
}

// ---- The journal's steps ----

int tavrelRunner::writeAheadRow(FrameOperation& op, const Json::Value& block, OperationRow* row,
                                Json::Value& local) {
  interface::JournalledInput& in = *op.messages().journalledRequest();
  // The offline mark: set when the last call before this one went
  // unanswered.
  if (!NetStatus()) in.offline = true;
  opOffline = in.offline;
  if (op.traits().cardFromRecord && in.member) complete_card(*cardRecord, *in.member);

  storage::TransactDB record = describeOperation(op, in);
  // The next operation's row comes after every reply the journal owes.
  if (!row->written) writeKeptReplies();
  // A later attempt names the row its first attempt wrote.
  if (row->written) record.JournalID(row->key);
  cardRecord->saveQueryBuf(block, nullptr);
  runner_log("Сохранение запроса в БД");
  if (journalDb.InsRequest(&record, block) == SQLITE_DONE) {
    if (!row->written && IsPaymentKind(op.traits().code)) {
      // The payment is the pending one from now on, also across a crash
      // during its call.
      keepPending(DescribePending(op.traits().code, block, in, &record));
    }
    row->written = true;
    row->key = record.JournalID() ? record.JournalID() : "";
  } else if (row->written) {
    // An earlier attempt of this operation wrote the row; it stands.
    record.JournalID(row->key);
  } else {
    const std::string why = journalDb.writeErrMsg();
    const char* path = journalDb.getDBPath();
    runner_log(std::string("Ошибка записи в журнал операций ") + (path ? path : "") + " : " + why +
                   " : запрос в процессинг не отправлен",
               true);
    setReplyCode(local, RC_JOURNAL_REFUSED, kJournalRefusedText);
    set_text(local, "errInfo", why);
    local.removeMember("Offline");
    return RC_JOURNAL_REFUSED;
  }
  // The card record holds the record of the operation in progress only once
  // its row is there, so a refused commit leaves the settled one in place.
  cardRecord->TransactDB_new(&record);
  return RC_OK;
}

storage::TransactDB tavrelRunner::describeOperation(FrameOperation& op,
                                                    interface::JournalledInput& in) {
  storage::TransactDB record;
  record.OperType(op.traits().code);
  record.Offline(in.offline);
  if (op.traits().cheque == CHEQUE_FROM_ORDER) {
    if (in.hasOrder()) cardRecord->setChequeNum(in.getChequeNum());
  } else if (in.hasTransaction()) {
    cardRecord->setChequeNum(in.getTransactionId());
  }
  if (in.hasOrder()) record.ChequeID(in.getChequeNum());
  if (in.hasTransaction()) {
    // The configured station and terminal stand in for the register's own
    // and reach the centre too.
    if (in.getLocation() == nullptr) in.completeLocation(getLocation());
    if (in.getTerminal() == nullptr) in.completeTerminal(getTerminal());
    record.DateTime(in.getDateTime());
    record.LocationID(in.getLocation());
    record.Shift(in.getShift());
    record.ShiftDate(in.getShiftDate());
    record.TerminalID(in.getTerminal());
  }
  record.OrderUUID(in.getOrderUuid());
  record.ChequeRownum(in.getCheckRownum());
  op.setKeys(record, in);
  return record;
}

void tavrelRunner::saveReplyHalf(const OperationRow& row, const Json::Value& reply, int result) {
  runner_log("Сохранение ответа на запрос в БД");
  storage::TransactDB* record = row.written ? cardRecord->TransactDB() : nullptr;
  const int saved = writeReply(record, reply, result);
  runner_log("Статус сохранения : " + n2str(saved));
  if (record == nullptr || saved == SQLITE_DONE) return;
  // The centre has acted and the POS gets this reply; the log keeps it.
  const char* path = journalDb.getDBPath();
  std::string replyText = JsonOut(reply, false);
  if (!replyText.empty() && replyText.back() == '\n') replyText.pop_back();
  runner_log(std::string("Ответ не записан в журнал операций ") + (path ? path : "") + " : " +
                 journalDb.writeErrMsg() + " : ID = " + row.key + " : ответ = " + replyText,
             true);
  // A row that is gone cannot take it later either.
  if (saved == SQLITE_NOTFOUND) return;
  if (keptReplies.size() >= static_cast<size_t>(FrameOperation::kMaxKeptReplies)) {
    runner_log("Ответ не будет записан в журнал операций : ID = " +
                   std::string(keptReplies.front().record.JournalID()) +
                   " : ожидающих записи ответов больше " + n2str(FrameOperation::kMaxKeptReplies),
               true);
    keptReplies.pop_front();
  }
  keptReplies.push_back(KeptReply{*record, reply, result});
  keptReplyCount = static_cast<int>(keptReplies.size());
  runner_log("Ответ будет записан в журнал операций, как только журнал станет доступен : ID = " +
             row.key);
}

int tavrelRunner::writeReply(storage::TransactDB* record, const Json::Value& reply, int result) {
  journalDb.setBusyWait(FrameOperation::kReplyWaitMs);
  const int saved = journalDb.UpdRespond(record, reply, result);
  journalDb.setBusyWait(storage::kBusyTimeoutMs);
  return saved;
}

int tavrelRunner::writeKeptReplies() {
  while (!keptReplies.empty()) {
    KeptReply& kept = keptReplies.front();
    const std::string key = kept.record.JournalID() ? kept.record.JournalID() : "";
    const int saved = writeReply(&kept.record, kept.reply, kept.result);
    if (saved == SQLITE_DONE) {
      runner_log("Ответ записан в журнал операций позже : ID = " + key);
    } else if (saved == SQLITE_NOTFOUND) {
      runner_log("Ответ не записан в журнал операций : " + std::string(journalDb.writeErrMsg()) +
                     " : ID = " + key,
                 true);
    } else {
      break;  // the journal still refuses; the next chance will come
    }
    keptReplies.pop_front();
  }
  keptReplyCount = static_cast<int>(keptReplies.size());
  return keptReplyCount;
}

// ---- The pending payment across restarts ----

void tavrelRunner::keepPending(const Json::Value& state) {
  std::string error;
  if (pendingFile.keep(state, &error) != 0) {
    runner_log("Ошибка сохранения неподтверждённой операции : " + error, true);
  }
}

void tavrelRunner::persistPending(FrameOperation& op, const Json::Value& block,
                                  const OperationRow& row) {
  const CmdCodes kind = op.traits().code;
  if (IsPaymentKind(kind)) {
    interface::JournalledInput* kept = op.messages().journalledRequest();
    // Refused by the journal, a payment leaves nothing pending.
    if (lastCommand != kind || kept == nullptr) {
      keepPending(Json::Value());
      return;
    }
    keepPending(DescribePending(kind, block, *kept, row.written ? cardRecord->TransactDB() : nullptr));
    return;
  }
  // A card inquiry, or a commit or undo that ran, ends it.
  if (!IsPaymentKind(lastCommand)) keepPending(Json::Value());
}
