// The operation frame: how every runner operation but the connection check
// runs (OperationFrame, operation_frame.cpp). An operation kind is three
// things:
//   OperationTraits    its constants: code, texts, journal rules (one table
//                      per kind, in the kind's file);
//   OperationMessages  its message set (message_set.h);
//   FrameOperation     the behaviour hooks below, which only the kinds that
//                      differ in behaviour override (the card inquiry, the
//                      commit and the undo).
//
// The frame is built for one operation from the parts it works on, and
// reaches nothing else:
//   CentreLink         the call context, the attempt budget, the link state
//                      (centre_link.h);
//   OperationJournal   the journal and the replies it still owes
//                      (operation_journal.h);
//   PendingPayment     the last command, the kept requests and the row a
//                      Commit or Undo settles (pending_payment.h);
//   the card record    the runner's current tavrelCardInfo, made on demand;
//   OperationDefaults  the register's location, terminal and article codes.
//
// The steps of OperationFrame::run, each returning an Outcome (outcome.h)
// that run alone turns into the reply:
//   open       the call context, the card record (onCardRecord), a private
//              copy of the context, the URL, the opening line, the
//              refusals (preconditions); every early exit replies at once
//   attempts   the runner's loop (the rule: interface/attempt_budget.h):
//              per attempt a new message set, the request read
//              (readRequest) and completed (copyRequest), beforeCall, the
//              journal row (journalled kinds), the post, the outcome judged
//              from the answer or the failure
//   finish     the last command, the reply's half of the journal row,
//              releaseAfterLoop; or, when the row was refused,
//              afterJournalRefusal alone; then the pending payment told
//
// The journal (journalled kinds: PayBonus, PayReturn, Commit, Undo).
// Write-ahead: an operation goes to the centre only once its row is in the
// journal, written by this attempt or by an earlier attempt of the same
// operation. When the row cannot be written (the journal locked past the
// busy wait, a full disk, a read-only file or directory, the file removed,
// no free key, any other SQLite failure) the operation is refused with
// RC_JOURNAL_REFUSED and nothing is sent. A refused payment or return
// leaves nothing to settle; a refused commit or undo leaves the operation
// it would settle pending, so the POS can repeat it once the fault clears.
// One row per operation: the first attempt writes the row under a free key
// (storage::TavrelDb::InsRequest) and the later attempts name that row; a
// repeat of an operation by the POS is a new operation with a row of its
// own. The reply's half of the row: operation_journal.h.
#ifndef NORVALEN_RUNNER_OPERATION_FRAME_H_
#define NORVALEN_RUNNER_OPERATION_FRAME_H_

#include <optional>
#include <string>

#include <json/json.h>

#include "base/commands.h"
#include "runner/centre_link.h"
#include "runner/message_set.h"
#include "runner/outcome.h"
#include "storage/transact_db.h"

class tavrelCardInfo;
class OperationJournal;
class PendingPayment;

// Where a journalled operation takes the card record's cheque number from.
enum ChequeSource {
  CHEQUE_FROM_ORDER,        // the order's cheque number (a payment)
  CHEQUE_FROM_TRANSACTION,  // the transaction's own id (return, commit, undo)
};

// What differs between the operation kinds only as a constant.
struct OperationTraits {
  CmdCodes code;       // stored as the last command after the loop
  const char* opening; // the first words of the opening line, before the URL and " )"
  const char* busy;    // logged, and replied with 18, when no private call context can be had
  const char* format;  // the text of a validation code without a text of its own
  bool forgetsPoints;  // the card record's points are cleared first
  bool noLinkMembers;  // a call ending with -1 or 22 adds "MemberStatus" "00" and "Status" "A"
  // The money operations journal themselves (see above).
  bool journalled;
  ChequeSource cheque;
  // A request without a card number or QR data takes those of the card
  // record (the last CardInfo); a commit or undo has them copied from the
  // settled request instead.
  bool cardFromRecord;
};

// The text logged, and replied with 18, when no private call context can be
// had: the card operations' own.
extern const char kCardBusyText[];

class FrameOperation {
 public:
  FrameOperation(const OperationTraits& traits, OperationMessages& messages)
      : traits_(traits), messages_(messages) {}
  virtual ~FrameOperation() = default;

  const OperationTraits& traits() const { return traits_; }
  OperationMessages& messages() { return messages_; }

  // The card record, just made current; runs before any early exit. By
  // default it forgets the card's points when the traits say so.
  virtual void onCardRecord(tavrelCardInfo& card);
  // Checks made between the opening line and the attempt loop (commit and
  // undo); a non-zero code ends the operation with *text as "errMsg".
  virtual int preconditions(std::string* text) {
    (void)text;
    return 0;
  }
  // Once per command, before the first attempt (the event time).
  virtual void beforeLoop() {}
  // Reads the POS request into the new request object; a code other than 0
  // ends the loop as a validation failure (the texts of 25, 27 and 3 are
  // the frame's, any other code's the traits' format text).
  virtual int readRequest(const Json::Value& block);
  // Completes the request from kept data (commit and undo); a code other
  // than 0 ends the loop with *failureText as the reply's text.
  virtual int copyRequest(std::string* failureText) {
    (void)failureText;
    return 0;
  }
  // Just before the journal row and the call (the card inquiry keeps the
  // card it asks about in the card record).
  virtual void beforeCall(tavrelCardInfo& card) { (void)card; }
  // The journal record's ID (and ParentID): by default the cheque key of
  // this operation's type.
  virtual void setKeys(storage::TransactDB& record, const interface::JournalledInput& request);
  // The command's own reply members from an answered call.
  virtual Json::Value answerMembers() { return Json::Value(Json::objectValue); }
  // Releases what the operation does not keep: the proxy.
  virtual void releaseAfterLoop() { messages_.releaseProxy(); }
  // After the journal refused the row: nothing reached the centre. Replaces
  // the last command and releaseAfterLoop. By default (a payment or a
  // return) nothing is left pending: the request is released and the last
  // command says that nothing can be settled.
  virtual void afterJournalRefusal(PendingPayment& pending);

 private:
  const OperationTraits& traits_;
  OperationMessages& messages_;
};

// What the frame takes from the register's configuration.
struct OperationDefaults {
  const char* location = nullptr;  // for a request without its own; null: none
  const char* terminal = nullptr;
  ProductSettings products;
};

class OperationFrame {
 public:
  // `card` is the runner's current card record, which the frame makes when
  // there is none.
  OperationFrame(CentreLink& link, OperationJournal& journal, PendingPayment& pending,
                 tavrelCardInfo*& card, const OperationDefaults& defaults)
      : link_(link), journal_(journal), pending_(pending), card_(card), defaults_(defaults) {}

  // Runs `op` on the request block; replaces `reply` whole and returns the
  // operation's result.
  int run(FrameOperation& op, const Json::Value& block, Json::Value& reply);

 private:
  struct OperationRow {
    bool written = false;  // by this operation, in one of its attempts
    std::string key;       // the row's key once written
  };
  // Everything before the first attempt; the outcome of an early exit.
  std::optional<Outcome> open(FrameOperation& op, PrivateContext* ctx);
  // The runner's loop of the attempts; the operation's outcome.
  Outcome runAttempts(FrameOperation& op, WS_ctx* ctx, const Json::Value& block,
                      OperationRow* row);
  // The request read and completed; the outcome of a refusal.
  std::optional<Outcome> readAttemptRequest(FrameOperation& op, const Json::Value& block);
  // The write-ahead row; the outcome of RC_JOURNAL_REFUSED when it cannot
  // be had.
  std::optional<Outcome> writeAheadRow(FrameOperation& op, const Json::Value& block,
                                       OperationRow* row);
  storage::TransactDB describeOperation(FrameOperation& op, interface::JournalledInput& in);
  // The last command, the reply's half of the row, the release.
  void finish(FrameOperation& op, const OperationRow& row, const Json::Value& reply, int result);

  CentreLink& link_;
  OperationJournal& journal_;
  PendingPayment& pending_;
  tavrelCardInfo*& card_;
  const OperationDefaults& defaults_;
};

#endif  // NORVALEN_RUNNER_OPERATION_FRAME_H_
