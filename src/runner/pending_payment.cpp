#include "runner/pending_payment.h"

#include <cerrno>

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
  if (Member(state, storage::kPendingRowMember).empty()) return;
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
  written_.clear();
}

int PendingFile::keep(const Json::Value& state, std::string* error) {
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
    written_ = JsonOut(*state, false);
  } else if (rc == ENOENT) {
    written_.clear();
  } else {
    written_ = "?";
  }
  return rc;
}
