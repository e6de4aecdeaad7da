// Connection check: does the processing centre answer at all? Run for the
// POS command "Connect" and once at start-up. It keeps no journal row, reads
// no card, touches the reply at none of its early exits, counts an answer
// without a code as success and leaves the last command as it was, so it
// runs its own short loop over the centre link's steps (centre_link.h).
#include <utility>

#include "base/reply_codes.h"
#include "interface/ws_ctx.h"
#include "runner/runner.h"

int tavrelRunner::runConnInfo(const Json::Value& block, Json::Value& reply) {
  linkState.opOffline = false;
  if (wsCtx == nullptr) return RC_NO_CONTEXT;
  linkState.online = false;
  CentreLink link = centreLink();
  PrivateContext ctx = link.privateContext();
  if (!ctx) {
    runner_log("Ошибка инициализации проверки соединения  : (система занята) ");
    return RC_NO_CONTEXT;
  }
  const char* endpoint = wsctx_endpoint(ctx.get());
  if (endpoint == nullptr || *endpoint == '\0') {
    runner_log("Не задан URL для инициализации проверки соединения");
    return RC_NO_URL;
  }
  runner_log(std::string("Проверка соединения с сервером : ( ") + endpoint + " )");

  // The runner's loop of the attempts (the rule: interface/attempt_budget.h).
  AttemptBudget budget(ctx.get());
  budget.reset();
  ConnectionSet& set = connSet;
  Outcome outcome = Outcome::NoLink();
  bool again = budget.left();
  while (again) {
    set.clear();
    const int n = link.beginAttempt(budget);
    set.create(ctx.get());
    // The whole request block is posted, whatever else it holds.
    set.input->request_text = set.input->serialize(block);
    const int result = link.postLogged(*set.input, *set.output, "DEBUG : ON POST RECV <= ", [&set] {
      return set.proxy->getConnectionCheck(set.input.get(), set.output.get());
    });
    if (result == RC_OK) {
      outcome = Outcome::Later(link.judgeAnswer(*set.output, ctx.get(), true), outcome);
      break;
    }
    bool noLink = false;
    outcome = Outcome::Later(link.judgeFailure(result, ctx.get(), &noLink), outcome);
    again = budget.roundAgain(n);
  }
  const int result = outcome.result;
  PutOutcome(std::move(outcome), reply);
  set.clear();
  return result;
}
