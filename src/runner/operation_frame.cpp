// The operation frame: the steps that every runner operation but the
// connection check runs, the journal's among them.
#include "runner/operation_frame.h"

#include <utility>

#include "base/reply_codes.h"
#include "interface/ws_ctx.h"
#include "runner/card_record.h"
#include "runner/operation_journal.h"
#include "runner/pending_payment.h"
#include "runner/runner_log.h"
#include "storage/operation_key.h"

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

void FrameOperation::afterJournalRefusal(PendingPayment& pending) {
  messages_.clear();
  pending.setLastCommand(CMD_UNKNOWN);
}

namespace {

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

int OperationFrame::run(FrameOperation& op, const Json::Value& block, Json::Value& reply) {
  // A refusal for want of the journal row asked nobody, so it leaves the
  // state of the link as it was.
  const bool wasOnline = link_.online();
  PrivateContext ctx;
  if (std::optional<Outcome> refusal = open(op, &ctx)) {
    const int result = refusal->result;
    PutOutcome(std::move(*refusal), reply);
    return result;
  }
  OperationRow row;
  Outcome outcome = runAttempts(op, ctx.get(), block, &row);
  const int result = outcome.result;
  PutOutcome(std::move(outcome), reply);
  if (result == RC_JOURNAL_REFUSED) {
    link_.restoreOnline(wasOnline);
    op.afterJournalRefusal(pending_);
  } else {
    finish(op, row, reply, result);
  }
  pending_.operationEnded(op.traits().code, block, op.messages().journalledRequest(),
                          row.written ? card_->TransactDB() : nullptr);
  return result;
}

std::optional<Outcome> OperationFrame::open(FrameOperation& op, PrivateContext* ctx) {
  if (link_.shared() == nullptr) return Outcome::Coded(RC_NO_CONTEXT, kNoContextText);
  tavrelCardInfo* current = EnsureCardRecord(card_);
  if (current == nullptr) return Outcome::Coded(RC_NO_MEMORY, kNoMemoryText);
  op.onCardRecord(*current);
  link_.operationBegins();

  *ctx = link_.privateContext();
  if (!*ctx) {
    runner_log(op.traits().busy);
    return Outcome::Coded(RC_NO_CONTEXT, op.traits().busy);
  }
  const char* endpoint = wsctx_endpoint(ctx->get());
  if (endpoint == nullptr || *endpoint == '\0') {
    runner_log(kNoUrlText);
    return Outcome::Coded(RC_NO_URL, kNoUrlText);
  }
  runner_log(op.traits().opening + std::string(endpoint) + " )");
  std::string text;
  const int refused = op.preconditions(&text);
  if (refused != RC_OK) return Outcome::Coded(refused, text);
  return std::nullopt;
}

// The runner's loop of the attempts (the rule: interface/attempt_budget.h).
Outcome OperationFrame::runAttempts(FrameOperation& op, WS_ctx* ctx, const Json::Value& block,
                                    OperationRow* row) {
  op.beforeLoop();
  AttemptBudget budget(ctx);
  budget.reset();
  OperationMessages& set = op.messages();
  Outcome outcome = Outcome::NoLink();
  bool again = budget.left();
  while (again) {
    set.clear();
    const int n = link_.beginAttempt(budget);
    set.create(ctx);
    if (std::optional<Outcome> refusal = readAttemptRequest(op, block)) {
      return Outcome::Later(std::move(*refusal), outcome);
    }
    op.beforeCall(*card_);
    if (op.traits().journalled) {
      if (std::optional<Outcome> refusal = writeAheadRow(op, block, row)) {
        return Outcome::Later(std::move(*refusal), outcome);
      }
    }
    interface::InputInterfaces* in = set.request();
    interface::OutputInterfaces* out = set.answer();
    in->request_text = in->serialize();
    const int result = link_.postLogged(*in, *out, "DEBUG : RECV ON POST <= ",
                                        [&] { return set.sender()->callService(in, out); });
    if (result == RC_OK) {
      Outcome answered = link_.judgeAnswer(*out, ctx, false);
      answered.members = op.answerMembers();
      return Outcome::Later(std::move(answered), outcome);
    }
    bool noLink = false;
    Outcome failed = link_.judgeFailure(result, ctx, &noLink);
    if (noLink && op.traits().noLinkMembers) {
      failed.members["MemberStatus"] = "00";
      failed.members["Status"] = "A";
    }
    outcome = Outcome::Later(std::move(failed), outcome);
    again = budget.roundAgain(n);
  }
  return outcome;
}

std::optional<Outcome> OperationFrame::readAttemptRequest(FrameOperation& op,
                                                          const Json::Value& block) {
  defaults_.products.applyTo(op.messages());
  std::string text;
  int code = op.readRequest(block);
  if (code != RC_OK) {
    text = validation_text(op.traits(), code);
  } else {
    code = op.copyRequest(&text);
  }
  if (code == RC_OK) return std::nullopt;
  runner_log(text, true);
  return Outcome::Coded(code, text);
}

void OperationFrame::finish(FrameOperation& op, const OperationRow& row, const Json::Value& reply,
                            int result) {
  pending_.setLastCommand(op.traits().code);
  if (op.traits().journalled) {
    journal_.saveReplyHalf(row.written ? card_->TransactDB() : nullptr, row.key, reply, result);
  }
  op.releaseAfterLoop();
}

// ---- The journal's steps ----

std::optional<Outcome> OperationFrame::writeAheadRow(FrameOperation& op, const Json::Value& block,
                                                     OperationRow* row) {
  interface::JournalledInput& in = *op.messages().journalledRequest();
  // The offline mark: set when the last call before this one went
  // unanswered.
  if (link_.lastCallUnanswered()) in.offline = true;
  link_.markOperation(in.offline);
  if (op.traits().cardFromRecord && in.member) complete_card(*card_, *in.member);

  storage::TransactDB record = describeOperation(op, in);
  // The next operation's row comes after every reply the journal owes.
  if (!row->written) journal_.writeKeptReplies();
  // A later attempt names the row its first attempt wrote.
  if (row->written) record.JournalID(row->key);
  card_->saveQueryBuf(block, nullptr);
  runner_log("Сохранение запроса в БД");
  storage::TavrelDb& journal = journal_.journal();
  if (journal.InsRequest(&record, block) == SQLITE_DONE) {
    if (!row->written && IsPaymentKind(op.traits().code)) {
      pending_.rowWritten(op.traits().code, block, in, record);
    }
    row->written = true;
    row->key = record.JournalID() ? record.JournalID() : "";
  } else if (row->written) {
    // An earlier attempt of this operation wrote the row; it stands.
    record.JournalID(row->key);
  } else {
    const std::string why = journal.writeErrMsg();
    const char* path = journal.getDBPath();
    runner_log(std::string("Ошибка записи в журнал операций ") + (path ? path : "") + " : " + why +
                   " : запрос в процессинг не отправлен",
               true);
    Outcome refused = Outcome::Coded(RC_JOURNAL_REFUSED, kJournalRefusedText);
    refused.errInfo = why;
    refused.offline = false;
    return refused;
  }
  // The card record holds the record of the operation in progress only once
  // its row is there, so a refused commit leaves the settled one in place.
  card_->TransactDB_new(&record);
  return std::nullopt;
}

storage::TransactDB OperationFrame::describeOperation(FrameOperation& op,
                                                      interface::JournalledInput& in) {
  storage::TransactDB record;
  record.OperType(op.traits().code);
  record.Offline(in.offline);
  if (op.traits().cheque == CHEQUE_FROM_ORDER) {
    if (in.hasOrder()) card_->setChequeNum(in.getChequeNum());
  } else if (in.hasTransaction()) {
    card_->setChequeNum(in.getTransactionId());
  }
  if (in.hasOrder()) record.ChequeID(in.getChequeNum());
  if (in.hasTransaction()) {
    // The configured station and terminal stand in for the register's own
    // and reach the centre too.
    if (in.getLocation() == nullptr) in.completeLocation(defaults_.location);
    if (in.getTerminal() == nullptr) in.completeTerminal(defaults_.terminal);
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
