// Bonus payment (PayBonus) and bonus return (PayReturn): a purchase or a
// refund read from the POS, completed from the card record and the
// configuration, journalled, posted to the centre. The request stays in
// the runner for the Commit or Undo that settles it. Both run the frame as
// it is; only their constants differ.
#include "runner/operation_frame.h"
#include "runner/runner.h"

namespace {

const OperationTraits kPaymentTraits = {
    CMD_PAY_BONUS,
    "Запрос на списание/начисление бонусов по карте: ( ",
    kCardBusyText,
    "Ошибка формата команды для формирования запроса на списание/начисление бонусов",
    /*forgetsPoints=*/true,
    /*noLinkMembers=*/true,
    /*journalled=*/true,
    CHEQUE_FROM_ORDER,
    /*cardFromRecord=*/true,
};

const OperationTraits kReturnTraits = {
    CMD_PAY_RETURN,
    "Запрос на возврат бонусов по карте: ( ",
    kCardBusyText,
    "Ошибка формата команды для формирования запроса на возврат",
    /*forgetsPoints=*/false,
    /*noLinkMembers=*/false,
    /*journalled=*/true,
    CHEQUE_FROM_TRANSACTION,
    /*cardFromRecord=*/true,
};

}  // namespace

int tavrelRunner::runPaymentInfo(const Json::Value& block, Json::Value& reply, bool flag) {
  (void)flag;
  FrameOperation op(kPaymentTraits, pending.paymentSet());
  return runFrame(op, block, reply);
}

int tavrelRunner::runRtrnInfo(const Json::Value& block, Json::Value& reply, bool flag) {
  (void)flag;
  FrameOperation op(kReturnTraits, pending.rtrnSet());
  return runFrame(op, block, reply);
}
