// The pending payment: the last PayBonus or PayReturn, which a Commit or
// Undo would settle now. Three things move together and live here: the
// last command (which says whether a payment is pending at all), the
// requests the payments kept (the payment's and the return's message sets,
// from which the Commit or Undo copies its request), and the journal
// record of the pending payment's row (the Commit's or Undo's parent row).
// The Commit's and the Undo's preconditions read them here and nowhere
// else.
//
// Across restarts the pending payment is kept in the file beside the
// journal (storage/pending_file.h), so that after a stop, a crash or an
// upgrade the Commit or Undo settles exactly what it would have settled had
// the daemon kept running.
//
// Why a file of its own: the journal's schema is a stored format that
// outside tools read, so it gains no table; the journal row alone does not
// hold what the daemon added to the request (the card of the last
// CardInfo, the configured location and terminal) nor that a CardInfo
// ended the payment. The file holds the POS request block as sent and
// those additions; the daemon rebuilds the kept request by reading the
// block again, as the payment did, and putting the additions back.
//
// The file is written when the pending payment changes and only then: when
// a payment's row is written (before its call, so that a crash during the
// call keeps it), when a payment refused for its request becomes the
// pending one, and it is removed when a Commit, an Undo, a CardInfo or a
// refused payment ends it. Nothing is written while nothing is pending.
#ifndef NORVALEN_RUNNER_PENDING_PAYMENT_H_
#define NORVALEN_RUNNER_PENDING_PAYMENT_H_

#include <string>

#include <json/json.h>

#include "base/commands.h"
#include "interface/order_parts.h"
#include "runner/message_set.h"
#include "storage/tavrel_db.h"
#include "storage/transact_db.h"

// The state of a pending payment of kind `kind` (CMD_PAY_BONUS or
// CMD_PAY_RETURN) read from the request block `block` into `request`.
// `row` is the journal record of its row, null when it has none (the
// request was refused before any row); only then were the additions made.
Json::Value DescribePending(CmdCodes kind, const Json::Value& block,
                            const interface::JournalledInput& request,
                            const storage::TransactDB* row);

// What a state read back names: its kind (CMD_UNKNOWN when the state is not
// one DescribePending makes), its block and its row's keys.
struct PendingParts {
  CmdCodes kind = CMD_UNKNOWN;
  Json::Value block;
  bool hasRow = false;
  storage::TransactDB row;  // OperType, ID and JournalID of the row
};
PendingParts ReadPendingParts(const Json::Value& state);

// Puts the additions of `state` back into `request`, freshly read from the
// state's block; nothing when the state has no row.
void RestoreAdditions(const Json::Value& state, interface::JournalledInput* request);

// The file and what was last written to it.
class PendingFile {
 public:
  // The journal's path; the file is beside it.
  void setJournalPath(const std::string& journalPath);
  const std::string& path() const { return path_; }

  // Makes `state` the file's content (null: no file). No disk work when it
  // is what the file already holds. 0, or the error number with *error.
  int keep(const Json::Value& state, std::string* error);
  // Reads the file: 0 with *state, ENOENT when there is none, another error
  // number with *error. What was read counts as what the file holds.
  int load(Json::Value* state, std::string* error);

 private:
  std::string path_;
  std::string written_;  // the file's content; empty: no file
};

class PendingPayment {
 public:
  CmdCodes lastCommand() const { return lastCommand_; }
  void setLastCommand(CmdCodes code) { lastCommand_ = code; }

  // The message sets the payments run in, kept for the Commit or Undo.
  PaymentSet& paymentSet() { return paymentSet_; }
  RtrnSet& rtrnSet() { return rtrnSet_; }
  // The kept requests; null when there is none.
  const interface::payment::Payment_Input* keptPayment() const { return paymentSet_.input.get(); }
  const interface::rtrn::Rtrn_Input* keptReturn() const { return rtrnSet_.input.get(); }
  // The journal record of the pending payment's row; null when it wrote
  // none (its request was refused).
  const storage::TransactDB* row() const { return hasRow_ ? &row_ : nullptr; }

  // The Commit's precondition: RC_OK when the last command is a payment
  // whose request is kept; RC_NOTHING_TO_SETTLE when it is no payment,
  // RC_NO_KEPT_REQUEST when the request is gone. The Undo runs the same
  // check after its own.
  int commitPrecondition() const;
  // The Undo's precondition, asked before the Undo runs at all: the last
  // command is a payment.
  bool undoPrecondition() const { return IsPaymentKind(lastCommand_); }

  // A payment's row was just written by its first attempt: from now on it
  // is the pending one, also across a crash during its call.
  void rowWritten(CmdCodes kind, const Json::Value& block, const interface::JournalledInput& request,
                  const storage::TransactDB& record);
  // After any operation of kind `kind` but the connection check, with the
  // last command already set (a payment refused by the journal left it
  // CMD_UNKNOWN). A payment that ran is the pending one, with `request` (its
  // kept request) and `record` (its row's record, null for none); a Card
  // Info, Commit or Undo that ran ends what was pending.
  void operationEnded(CmdCodes kind, const Json::Value& block, interface::JournalledInput* request,
                      const storage::TransactDB* record);
  // A Commit or Undo ran: the payment is settled once, whatever the outcome.
  void settle();

  // At start-up: the pending payment of the file beside `journal`, if the
  // journal agrees, read again into its message set made on `ctx`.
  void restore(storage::TavrelDb& journal, WS_ctx* ctx, const ProductSettings& products);

 private:
  void keep(const Json::Value& state);
  void setRow(const storage::TransactDB* record);

  CmdCodes lastCommand_ = CMD_UNKNOWN;
  PaymentSet paymentSet_;
  RtrnSet rtrnSet_;
  bool hasRow_ = false;
  storage::TransactDB row_;
  PendingFile file_;
};

#endif  // NORVALEN_RUNNER_PENDING_PAYMENT_H_
