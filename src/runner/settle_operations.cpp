// Commit and Undo: the POS confirms or cancels the last PayBonus or
// PayReturn. The request posted is derived from the one that operation kept
// (copied over what the POS's own member says), journalled as a child of
// its row, and afterwards the kept requests are released, so the same
// operation can be settled only once.
#include <string>

#include "base/reply_codes.h"
#include "runner/card_record.h"
#include "runner/kept_copy.h"
#include "runner/operation_frame.h"
#include "runner/pending_payment.h"
#include "runner/runner.h"
#include "runner/runner_log.h"
#include "storage/operation_key.h"
#include "util/datetime.h"

namespace {

// A commit's or an undo's constants: the frame's, and the texts of its own
// refusals.
struct SettleTraits {
  OperationTraits frame;
  const char* refused;     // 13: nothing to settle now
  const char* noKept;      // 14, followed by " списания" or " возврата" and " бонусов"
  const char* copyNoData;  // copy failures: 14, 18, 13, any other
  const char* copyNoTarget;
  const char* copyOther;
};

const SettleTraits kCommitTraits = {
    {
        CMD_COMMIT,
        "Запрос на фиксацию списания/возврата бонусов по карте: ( ",
        kCardBusyText,
        "Ошибка формата команды для формирования запроса на подтверждение списания/возврата",
        /*forgetsPoints=*/true,  // as a payment does
        /*noLinkMembers=*/false,
        /*journalled=*/true,
        CHEQUE_FROM_TRANSACTION,
        /*cardFromRecord=*/false,
    },
    "Фиксация списания/возврата бонусов в текущем состоянии невозможна",
    "Отcутствуют данные для фиксации операции",
    "Осутствуют данные для фиксации",
    "Отсутствует компонента для записи фиксации",
    "Ошибка копирования данных для фиксации",
};

const SettleTraits kUndoTraits = {
    {
        CMD_UNDO,
        "Запрос на отмену списания/возврата  бонусов по карте: ( ",
        kCardBusyText,
        "Ошибка формата команды для формирования запроса на отмену списания/возврата",
        /*forgetsPoints=*/false,
        /*noLinkMembers=*/false,
        /*journalled=*/true,
        CHEQUE_FROM_TRANSACTION,
        /*cardFromRecord=*/false,
    },
    "Отмена списания/возврата бонусов в текущем состоянии невозможна",
    "Отcутствуют данные для отмены операции",
    "Осутствуют данные для отмены",
    "Отсутствует компонента для записи отмены",
    "Ошибка копирования данных для отмены",
};

// The copy from the kept request into the commit's or the undo's
// (kept_copy.h), chosen by the types.
int copy_kept(const interface::payment::Payment_Input* from, interface::commits::Commit_Input* to) {
  return copyCommitPaym(from, to);
}
int copy_kept(const interface::rtrn::Rtrn_Input* from, interface::commits::Commit_Input* to) {
  return copyCommitRtrn(from, to);
}
int copy_kept(const interface::payment::Payment_Input* from, interface::undo::Undo_Input* to) {
  return copyUndoPaym(from, to);
}
int copy_kept(const interface::rtrn::Rtrn_Input* from, interface::undo::Undo_Input* to) {
  return copyUndoRtrn(from, to);
}

// `Set` is the commit or undo message set.
template <class Set>
class SettleOperation : public FrameOperation {
 public:
  SettleOperation(PendingPayment& pending, Set& set, const SettleTraits& traits)
      : FrameOperation(traits.frame, set), pending_(pending), set_(set), texts_(traits) {}

  // Refusals change nothing: the settled operation stays as it was.
  int preconditions(std::string* text) override {
    const int code = pending_.commitPrecondition();
    if (code == RC_NOTHING_TO_SETTLE) {
      *text = texts_.refused;
    } else if (code == RC_NO_KEPT_REQUEST) {
      *text = std::string(texts_.noKept) +
              (pending_.lastCommand() == CMD_PAY_BONUS ? " списания" : " возврата") + " бонусов";
    }
    if (code != RC_OK) runner_log(*text);
    return code;
  }
  // The event time is taken once for all attempts, and so is the settled
  // operation's journal record.
  void beforeLoop() override {
    settled_ = pending_.lastCommand();
    eventTime_ = get_cur_evdate_str();
    const storage::TransactDB* held = pending_.row();
    hasConfirmed_ = held != nullptr;
    if (held != nullptr) confirmed_ = *held;
  }
  int readRequest(const Json::Value& block) override {
    set_.input->oper_type = settled_;
    set_.input->event_time = eventTime_;
    return set_.input->readRequest(block);
  }
  int copyRequest(std::string* failureText) override {
    const int code = settled_ == CMD_PAY_BONUS ? copy_kept(pending_.keptPayment(), set_.input.get())
                                               : copy_kept(pending_.keptReturn(), set_.input.get());
    switch (code) {
      case RC_OK: break;
      case RC_NO_KEPT_REQUEST: *failureText = texts_.copyNoData; break;
      case RC_NO_COPY_TARGET: *failureText = texts_.copyNoTarget; break;
      case RC_NOTHING_TO_SETTLE: *failureText = texts_.refused; break;
      default: *failureText = texts_.copyOther; break;
    }
    return code;
  }
  // The own key from the event time; the parent key names the settled
  // operation's row (also when the journal had to widen its key).
  void setKeys(storage::TransactDB& record, const interface::JournalledInput& request) override {
    (void)request;
    record.ID(storage::EventKey(eventTime_.c_str(), record.ChequeID(), traits().code));
    record.ParentID(storage::ParentKey(hasConfirmed_ ? &confirmed_ : nullptr, record.DateTime(),
                                       record.ChequeID(), settled_));
  }
  // Refused for want of its journal row, the commit or undo asked nobody:
  // the operation it would settle stays pending, to be settled once the
  // journal can be written again.
  void afterJournalRefusal(PendingPayment& pending) override {
    (void)pending;
    FrameOperation::releaseAfterLoop();
  }
  // The settled operation can be settled only once, whatever the outcome.
  void releaseAfterLoop() override {
    FrameOperation::releaseAfterLoop();
    pending_.settle();
  }

 private:
  PendingPayment& pending_;
  Set& set_;
  const SettleTraits& texts_;
  CmdCodes settled_ = CMD_UNKNOWN;
  std::string eventTime_;
  storage::TransactDB confirmed_;
  bool hasConfirmed_ = false;
};

}  // namespace

int tavrelRunner::runCommitInfo(const Json::Value& block, Json::Value& reply, bool flag) {
  (void)flag;
  SettleOperation<CommitSet> op(pending, commitSet, kCommitTraits);
  return runFrame(op, block, reply);
}

int tavrelRunner::runUndoInfo(const Json::Value& block, Json::Value& reply, bool flag) {
  (void)flag;
  SettleOperation<UndoSet> op(pending, undoSet, kUndoTraits);
  return runFrame(op, block, reply);
}
