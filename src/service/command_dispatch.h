// The dispatch: what each POS command word asks of the runner. It is the
// one table from command code to runner call, run by the session under the
// operation lock (session.h: runUnderLock) for every command that reaches
// the runner; the session answers Flush, SyncTask and an unknown word
// itself, without the runner.
//
//   Connect   clearConnInfo, "err" "0", runConnInfo; "err" is its result
//   CardInfo  "err" "-1" (the reply it starts from), clearCardInfo, runCardInfo
//   PayBonus  clearPaymentInfo, runPaymentInfo
//   PayReturn clearRtrnInfo, runRtrnInfo
//   Commit    clearCommitInfo, runCommitInfo
//   Undo      clearUndoInfo, then runUndoInfo when isUndoAllow, else the
//             refusal RC_UNDO_IMPOSSIBLE with kUndoImpossibleText
//   End       clearConnInfo
//
// The caller holds the operation lock; a failure of the runner's work
// escapes to it (runUnderLock answers it).
#ifndef NORVALEN_SERVICE_COMMAND_DISPATCH_H_
#define NORVALEN_SERVICE_COMMAND_DISPATCH_H_

#include <json/json.h>

#include "base/commands.h"

class tavrelRunner;

// Runs on `runner` the work of command `code` for the request block `block`,
// answering in the command's reply slot `slot`. Returns the code the
// runner's operation returned, RC_UNDO_IMPOSSIBLE for an Undo refused, and
// RC_OK for End and for a code with no runner work (which changes nothing).
int dispatchCommand(tavrelRunner& runner, CmdCodes code, const Json::Value& block,
                    Json::Value& slot);

#endif  // NORVALEN_SERVICE_COMMAND_DISPATCH_H_
