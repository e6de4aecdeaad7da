/*
 * Maps each command code to the runner's clear-then-run pair and returns the run's code. End only
 * clears the connection info, and any other code returns RC_OK without touching the runner.
 */
#include "service/command_dispatch.h"

#include "base/reply_codes.h"
#include "runner/runner.h"
#include "util/convert.h"

int dispatchCommand(tavrelRunner& runner, CmdCodes code, const Json::Value& block,
                    Json::Value& slot) {
  switch (code) {
    case CMD_CONNECT: {
      runner.clearConnInfo();
      slot["err"] = n2str(RC_OK);
      const int result = runner.runConnInfo(block, slot);
      slot["err"] = n2str(result);
      return result;
    }
    case CMD_CARD_INFO:
      // The CardInfo slot starts with RC_NO_LINK before the card data is cleared and the run
      // begins.
      slot["err"] = n2str(RC_NO_LINK);
      runner.clearCardInfo();
      return runner.runCardInfo(block, slot);
    case CMD_PAY_BONUS:
      runner.clearPaymentInfo();
      return runner.runPaymentInfo(block, slot, false);
    case CMD_PAY_RETURN:
      runner.clearRtrnInfo();
      return runner.runRtrnInfo(block, slot, false);
    case CMD_COMMIT:
      runner.clearCommitInfo();
      return runner.runCommitInfo(block, slot, false);
    case CMD_UNDO:
      runner.clearUndoInfo();
      // clearUndoInfo runs even when isUndoAllow refuses, and the refusal is written into the
      // slot.
      if (runner.isUndoAllow()) return runner.runUndoInfo(block, slot, false);
      return setReplyCode(slot, RC_UNDO_IMPOSSIBLE, kUndoImpossibleText);
    case CMD_END:
      runner.clearConnInfo();
      return RC_OK;
    default:
      return RC_OK;
  }
}
