/*
 * Runs each money operation's journal steps around its calls to the centre. prepare() runs once
 * per attempt: it reads the request as a JournalledInput, sets its offline mark, fills in missing
 * card data, builds a TransactDB record and inserts the row with the POS block. afterLoop() writes
 * the reply into that row, retrying for a while. wroteRow_ and rowKey_ last across attempts, so a
 * later attempt whose insert fails keeps the row an earlier attempt wrote. afterLoop finds the
 * record through the card record, which prepare() sets only once a row exists.
 */
#include "runner/journalled_operation.h"

#include <chrono>
#include <thread>

#include "runner/card_record.h"
#include "runner/runner.h"
#include "storage/operation_key.h"
#include "util/convert.h"
#include "util/json_value.h"

interface::JournalledInput* JournalledOperation::request() {
  // dynamic_cast gives null for a request that is not a JournalledInput; prepare() then journals
  // nothing.
  return dynamic_cast<interface::JournalledInput*>(input());
}

void JournalledOperation::completeCard(interface::ui_LOYMember& member) {
  const tavrelCardInfo& kept = *card();
  // Only empty fields are filled, and only from values the card record actually holds.
  if (member.cardnum.empty() && kept.getCardNum()) member.cardnum = kept.getCardNum();
  if (member.qr_code.empty() && kept.getQRCode()) member.qr_code = kept.getQRCode();
  if (member.qr_type.empty() && kept.getQRType()) member.qr_type = kept.getQRType();
  // Example: a card number but no QR code and no kept type gives "mf"; any QR code gives "qr".
  if (member.qr_type.empty()) member.qr_type = member.qr_code.empty() ? "mf" : "qr";
}

void JournalledOperation::setKeys(storage::TransactDB& record,
                                  const interface::JournalledInput& in) {
  (void)in;
  // The key is built from the record's DateTime and ChequeID, so describe() calls this hook only
  // after setting both.
  record.ID(storage::ChequeKey(record.DateTime(), record.ChequeID(), code()));
}

storage::TransactDB JournalledOperation::describe(interface::JournalledInput& in) {
  tavrelCardInfo& kept = *card();
  storage::TransactDB record;
  record.OperType(code());
  record.Offline(in.offline);
  // Example: for a payment with no order, the kept cheque number stays as it was.
  if (chequeNumberSource() == CHEQUE_FROM_ORDER) {
    if (in.hasOrder()) kept.setChequeNum(in.getChequeNum());
  } else if (in.hasTransaction()) {
    kept.setChequeNum(in.getTransactionId());
  }
  if (in.hasOrder()) record.ChequeID(in.getChequeNum());
  if (in.hasTransaction()) {
    // The configured station and terminal stand in for the register's own
    // and reach the centre too.
    if (in.getLocation() == nullptr) in.completeLocation(runner().getLocation());
    if (in.getTerminal() == nullptr) in.completeTerminal(runner().getTerminal());
    // The record reads location and terminal after the completion above, so the configured values
    // land in the journal as well.
    record.DateTime(in.getDateTime());
    record.LocationID(in.getLocation());
    record.Shift(in.getShift());
    record.ShiftDate(in.getShiftDate());
    record.TerminalID(in.getTerminal());
  }
  record.OrderUUID(in.getOrderUuid());
  record.ChequeRownum(in.getCheckRownum());
  setKeys(record, in);
  return record;
}

int JournalledOperation::prepare(const Json::Value& block, std::string* failureText) {
  interface::JournalledInput* in = request();
  if (in == nullptr) return 0;
  // This only ever sets the mark; an offline request from the POS stays offline even when the link
  // answers.
  if (!runner().NetStatus()) in->offline = true;
  markOffline(in->offline);
  if (completesCardFromRecord() && in->member) completeCard(*in->member);

  storage::TransactDB record = describe(*in);
  tavrelCardInfo& kept = *card();
  // The block is saved to the card record before the insert, whatever the insert's result.
  kept.saveQueryBuf(block, nullptr);
  runner_log("Сохранение запроса в БД");
  storage::TavrelDb& journal = *runner().Storage();
  if (journal.InsRequest(&record, block) == SQLITE_DONE) {
    wroteRow_ = true;
    // A record without a JournalID leaves an empty key, which the error log then shows.
    rowKey_ = record.JournalID() ? record.JournalID() : "";
  } else if (wroteRow_) {
    // An earlier attempt of this operation wrote the row; it stands.
    record.JournalID(rowKey_);
  } else {
    *failureText = journal.writeErrMsg();
    const char* path = journal.getDBPath();
    runner_log(std::string("Ошибка записи в журнал операций ") + (path ? path : "") + " : " +
                   *failureText + " : запрос в процессинг не отправлен",
               true);
    // At this point nothing has been sent and the card record still holds the previous record.
    return kJournalWriteRefused;
  }
  // The card record holds the record of the operation in progress only once
  // its row is there, so a refused commit leaves the settled one in place.
  kept.TransactDB_new(&record);
  return 0;
}

int JournalledOperation::saveReply(storage::TransactDB* record, const Json::Value& reply,
                                   int result) {
  storage::TavrelDb& journal = *runner().Storage();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyRetryMs);
  int saved = journal.UpdRespond(record, reply, result);
  // Without a row only the first call is made. With 2000 and 200 ms, a failing write is retried
  // about ten times before giving up.
  while (record != nullptr && saved != SQLITE_DONE && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplyRetryPauseMs));
    saved = journal.UpdRespond(record, reply, result);
  }
  return saved;
}

void JournalledOperation::afterLoop(const Json::Value& reply, int result) {
  runner_log("Сохранение ответа на запрос в БД");
  // The card record's TransactDB is the record set by prepare() once the row was written.
  storage::TransactDB* record = wroteRow_ ? card()->TransactDB() : nullptr;
  const int saved = saveReply(record, reply, result);
  runner_log("Статус сохранения : " + n2str(saved));
  if (record != nullptr && saved != SQLITE_DONE) {
    // The centre has acted and the POS gets this reply; the log keeps it.
    storage::TavrelDb& journal = *runner().Storage();
    const char* path = journal.getDBPath();
    std::string replyText = JsonOut(reply, false);
    // The trailing newline is dropped so the reply stays on one log line.
    if (!replyText.empty() && replyText.back() == '\n') replyText.pop_back();
    runner_log(std::string("Ответ не записан в журнал операций ") + (path ? path : "") + " : " +
                   journal.writeErrMsg() + " : ID = " + rowKey_ + " : ответ = " + replyText,
               true);
  }
}

void JournalledOperation::afterJournalRefusal() {
  clearSet();
  runner().setLastCommand(CMD_UNKNOWN);
}
