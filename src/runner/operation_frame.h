// The operation frame: how every runner operation but the connection check
// runs (tavrelRunner::runFrame, operation_frame.cpp). An operation kind is
// three things:
//   OperationTraits    its constants: code, texts, journal rules (one table
//                      per kind, in the kind's file);
//   OperationMessages  its message set (message_set.h);
//   FrameOperation     the behaviour hooks below, which only the kinds that
//                      differ in behaviour override (the card inquiry, the
//                      commit and the undo).
//
// The steps of runFrame:
//   open       the call context, the card record (onCardRecord), a private
//              copy of the context, the URL, the opening line, the
//              refusals (preconditions); every early exit replies at once
//   attempts   the runner's loop (the whole account of the attempts:
//              interface/ws_transport.h): per attempt a new message set,
//              the request read (readRequest) and completed (copyRequest),
//              beforeCall, the journal row (journalled kinds), the post,
//              the reply judged from the answer or the failure
//   finish     the last command, the reply's half of the journal row,
//              releaseAfterLoop; or, when the row was refused,
//              afterJournalRefusal alone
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
// own.
// The reply's half: once the centre has acted the POS gets its reply
// whatever the journal does. The reply's write waits at most kReplyWaitMs
// for a lock; a reply the journal refuses goes, with the row's key, to the
// error log (the record across a crash) and is kept in memory, to be
// written into its row as soon as the journal takes it
// (tavrelRunner::writeKeptReplies).
#ifndef NORVALEN_RUNNER_OPERATION_FRAME_H_
#define NORVALEN_RUNNER_OPERATION_FRAME_H_

#include <string>

#include <json/json.h>

#include "base/commands.h"
#include "runner/message_set.h"
#include "storage/transact_db.h"

class tavrelRunner;
class tavrelCardInfo;
namespace interface {
namespace payment {
class Payment_Input;
}
namespace rtrn {
class Rtrn_Input;
}
}  // namespace interface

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
  FrameOperation(tavrelRunner& runner, const OperationTraits& traits, OperationMessages& messages)
      : runner_(runner), traits_(traits), messages_(messages) {}
  virtual ~FrameOperation() = default;

  const OperationTraits& traits() const { return traits_; }
  OperationMessages& messages() { return messages_; }

  // The card record, just made current; runs before any early exit. By
  // default it forgets the card's points when the traits say so.
  virtual void onCardRecord(tavrelCardInfo& card);
  // Checks made between the opening line and the attempt loop (commit and
  // undo); a non-zero code ends the operation with `reply` as it is.
  virtual int preconditions(Json::Value& reply) {
    (void)reply;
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
  // card it asks about).
  virtual void beforeCall() {}
  // The journal record's ID (and ParentID): by default the cheque key of
  // this operation's type.
  virtual void setKeys(storage::TransactDB& record, const interface::JournalledInput& request);
  // Reply members added on an answered call.
  virtual void addAnswerMembers(Json::Value& reply) { (void)reply; }
  // Releases what the operation does not keep: the proxy.
  virtual void releaseAfterLoop() { messages_.releaseProxy(); }
  // After the journal refused the row: nothing reached the centre. Replaces
  // the last command and releaseAfterLoop. By default (a payment or a
  // return) nothing is left pending: the request is released and the last
  // command says that nothing can be settled.
  virtual void afterJournalRefusal();

  // How long the reply's write waits for a lock another process holds
  // before the reply is kept for later: the POS waits for its reply
  // meanwhile, and the reply is safe in memory and in the error log.
  static constexpr int kReplyWaitMs = 1000;
  // How many refused replies are kept at most; past that the oldest is
  // given up (its error-log line stays the record).
  static constexpr int kMaxKeptReplies = 1000;

 protected:
  tavrelRunner& runner() { return runner_; }
  // The current card record (null only before the frame has made one).
  tavrelCardInfo* card();
  // The requests of the last PayBonus and PayReturn, kept for the Commit or
  // Undo that settles them; null when there is none.
  const interface::payment::Payment_Input* keptPayment() const;
  const interface::rtrn::Rtrn_Input* keptReturn() const;

 private:
  tavrelRunner& runner_;
  const OperationTraits& traits_;
  OperationMessages& messages_;
};

#endif  // NORVALEN_RUNNER_OPERATION_FRAME_H_
