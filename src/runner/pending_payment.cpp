/*
 * Keeps the payment or return that awaits a Commit or Undo in a pending file. DescribePending
 * turns the kind and the POS block into a JSON state and, once a row exists, adds the row's key
 * and ID, the offline mark, the card data, the location and the terminal. PendingFile writes or
 * removes that file, and it skips a write whose text equals the last one. restore reads the file
 * back, checks it against the journal and rebuilds the message set by reading the block again and
 * then applying RestoreAdditions. PendingPayment holds lastCommand_ and the row, which rowWritten
 * and operationEnded update.
 */
#include "runner/pending_payment.h"

#include <cerrno>

#include "base/reply_codes.h"
#include "runner/runner_log.h"
#include "storage/pending_file.h"
#include "util/json_value.h"

namespace {

const char kBlock[] = "Request";
const char kId[] = "ID";
const char kOffline[] = "Offline";
const char kCard[] = "Card";
const char kCardNum[] = "CardNum";
const char kQrCode[] = "QrCode";
const char kQrType[] = "QrType";
const char kLocation[] = "Location";
const char kTerminal[] = "Terminal";

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Any value that is not a string reads as an empty string.
std::string Member(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : "";
}

}  // namespace

Json::Value DescribePending(CmdCodes kind, const Json::Value& block,
                            const interface::JournalledInput& request,
                            const storage::TransactDB* row) {
  Json::Value state(Json::objectValue);
  state[storage::kPendingCommandMember] = static_cast<int>(kind);
  state[kBlock] = block;
  // The row member is always present and empty when no row was written; ReadPendingParts takes its
  // emptiness as hasRow. Such a state holds only the command, the block and the empty key.
  state[storage::kPendingRowMember] = row != nullptr ? Text(row->JournalID()) : "";
  if (row == nullptr) return state;
  state[kId] = Text(row->ID());
  state[kOffline] = request.offline;
  if (request.member) {
    Json::Value& card = state[kCard];
    card[kCardNum] = request.member->cardnum;
    card[kQrCode] = request.member->qr_code;
    card[kQrType] = request.member->qr_type;
  }
  state[kLocation] = Text(request.getLocation());
  state[kTerminal] = Text(request.getTerminal());
  return state;
}

PendingParts ReadPendingParts(const Json::Value& state) {
  PendingParts parts;
  if (!state.isObject()) return parts;
  const Json::Value& command = state[storage::kPendingCommandMember];
  const Json::Value& block = state[kBlock];
  if (!command.isInt() || !block.isObject()) return parts;
  // Only a payment or a return is read back; any other command returns the parts unchanged.
  if (command.asInt() != CMD_PAY_BONUS && command.asInt() != CMD_PAY_RETURN) return parts;
  parts.kind = static_cast<CmdCodes>(command.asInt());
  parts.block = block;
  const std::string key = Member(state, storage::kPendingRowMember);
  parts.hasRow = !key.empty();
  if (parts.hasRow) {
    parts.row.OperType(parts.kind);
    parts.row.ID(Member(state, kId));
    parts.row.JournalID(key);
  }
  return parts;
}

void RestoreAdditions(const Json::Value& state, interface::JournalledInput* request) {
  // Without a row key the request keeps just what readRequest produced: no offline mark, card,
  // location or terminal is restored.
  if (Member(state, storage::kPendingRowMember).empty()) return;
  // A missing or non-bool Offline reads as false.
  request->offline = state[kOffline].isBool() && state[kOffline].asBool();
  const Json::Value& card = state[kCard];
  if (request->member && card.isObject()) {
    request->member->cardnum = Member(card, kCardNum);
    request->member->qr_code = Member(card, kQrCode);
    request->member->qr_type = Member(card, kQrType);
  }
  // Only an empty location or terminal was filled in; the others stay.
  const std::string location = Member(state, kLocation);
  const std::string terminal = Member(state, kTerminal);
  if (!location.empty()) request->completeLocation(location.c_str());
  if (!terminal.empty()) request->completeTerminal(terminal.c_str());
}

void PendingFile::setJournalPath(const std::string& journalPath) {
  path_ = storage::PendingFilePath(journalPath);
  // An empty written_ stands for "no file", as after ENOENT in load.
  written_.clear();
}

int PendingFile::keep(const Json::Value& state, std::string* error) {
  // A null state maps to empty text, which means removing the file. A keep whose text equals the
  // last one written does nothing and returns 0, so keep(Json::Value()) twice removes the file
  // once.
  const std::string text = state.isNull() ? std::string() : JsonOut(state, false);
  if (text == written_) return 0;
  const int rc = state.isNull() ? storage::RemovePendingFile(path_, error)
                                : storage::WritePendingFile(path_, state, error);
  // A failed write may have left either content; try again next time.
  written_ = rc == 0 ? text : std::string("?");
  return rc;
}

int PendingFile::load(Json::Value* state, std::string* error) {
  const int rc = storage::ReadPendingFile(path_, state, error);
  if (rc == 0) {
    // After a load, written_ equals the file's text, so keeping the same state writes nothing; an
    // absent file matches a null state; any other error forces the next keep to write.
    written_ = JsonOut(*state, false);
  } else if (rc == ENOENT) {
    written_.clear();
  } else {
    written_ = "?";
  }
  return rc;
}

int PendingPayment::commitPrecondition() const {
  // A Commit needs a payment or return as the last command, and also that kind's kept request: the
  // payment set for CMD_PAY_BONUS, the return set otherwise.
  if (!IsPaymentKind(lastCommand_)) return RC_NOTHING_TO_SETTLE;
  const bool kept = lastCommand_ == CMD_PAY_BONUS ? keptPayment() != nullptr : keptReturn() != nullptr;
  return kept ? RC_OK : RC_NO_KEPT_REQUEST;
}

void PendingPayment::keep(const Json::Value& state) {
  std::string error;
  // A failed file write is only logged; the state in memory stays as set.
  if (file_.keep(state, &error) != 0) {
    runner_log("Ошибка сохранения неподтверждённой операции : " + error, true);
  }
}

void PendingPayment::setRow(const storage::TransactDB* record) {
  // A null record clears row_, so no earlier row lingers.
  hasRow_ = record != nullptr;
  if (record != nullptr) {
    row_ = *record;
  } else {
    row_.clear();
  }
}

void PendingPayment::rowWritten(CmdCodes kind, const Json::Value& block,
                                const interface::JournalledInput& request,
                                const storage::TransactDB& record) {
  // writeAheadRow calls this after the first insert that succeeds for a payment kind, so the file
  // names the row before the request goes to the centre.
  setRow(&record);
  keep(DescribePending(kind, block, request, &record));
}

void PendingPayment::operationEnded(CmdCodes kind, const Json::Value& block,
                                    interface::JournalledInput* request,
                                    const storage::TransactDB* record) {
  if (IsPaymentKind(kind)) {
    // Refused by the journal, a payment leaves nothing pending.
    if (lastCommand_ != kind || request == nullptr) {
      setRow(nullptr);
      keep(Json::Value());
      return;
    }
    setRow(record);
    keep(DescribePending(kind, block, *request, record));
    return;
  }
  // A card inquiry, or a commit or undo that ran, ends it.
  if (!IsPaymentKind(lastCommand_)) keep(Json::Value());
}

void PendingPayment::settle() {
  paymentSet_.clear();
  rtrnSet_.clear();
}

void PendingPayment::restore(storage::TavrelDb& journal, WS_ctx* ctx,
                             const ProductSettings& products) {
  const char* journalPath = journal.getDBPath();
  // The file's path comes from the journal's path, and a null journal path counts as "".
  file_.setJournalPath(journalPath ? journalPath : "");
  Json::Value state;
  std::string error;
  const int rc = file_.load(&state, &error);
  // No file is the normal case of nothing pending, not an error.
  if (rc == ENOENT) {
    runner_log("Неподтверждённой операции нет");
    return;
  }
  const std::string notRestored = "Неподтверждённая операция не восстановлена : ";
  if (rc != 0) {
    runner_log(notRestored + error, true);
    return;
  }
  const PendingParts parts = ReadPendingParts(state);
  if (parts.kind == CMD_UNKNOWN) {
    runner_log(notRestored + "файл " + file_.path() + " не описывает операцию", true);
    return;
  }
  const std::string key = parts.hasRow ? parts.row.JournalID() : "";
  if (parts.hasRow) {
    // A file left behind by a failed write must not bring back an older
    // payment than the journal's last one.
    std::string last;
    bool settled = false;
    // If the file names row K but the journal's last payment key is some other L, or the lookup
    // fails, nothing is restored.
    if (journal.LastPaymentKey(&last) != 0 || last != key) {
      runner_log(notRestored + "строка " + key + " не последняя операция списания/возврата в журнале",
                 true);
      return;
    }
    if (journal.HasSettlement(key, &settled) != 0 || settled) {
      runner_log(notRestored + "строка " + key + " уже зафиксирована или отменена", true);
      return;
    }
  }
  // Only CMD_PAY_BONUS and CMD_PAY_RETURN reach this line, so any kind but a payment takes the
  // return set.
  OperationMessages& set = parts.kind == CMD_PAY_BONUS ? static_cast<OperationMessages&>(paymentSet_)
                                                       : static_cast<OperationMessages&>(rtrnSet_);
  set.create(ctx);
  // The proxy is released at once, as releaseAfterLoop does after a payment's loop.
  set.releaseProxy();
  products.applyTo(set);
  // Read again as the payment read it; a request refused then is refused
  // the same way now, and the Commit takes what could be read of it.
  set.request()->readRequest(parts.block);
  RestoreAdditions(state, set.journalledRequest());
  // lastCommand_ is set last, so commitPrecondition sees this kind together with the kept request.
  setRow(parts.hasRow ? &parts.row : nullptr);
  lastCommand_ = parts.kind;
  runner_log(std::string("Восстановлена неподтверждённая операция : ") +
             (parts.kind == CMD_PAY_BONUS ? "списание" : "возврат") + " бонусов, строка журнала " +
             (parts.hasRow ? key : std::string("(нет: запрос отклонён)")) +
             " : её фиксирует Commit или отменяет Undo");
}
