// Connection check: does the processing centre answer at all? Run for the
// POS command "Connect" and once at start-up. It keeps no journal row, reads
// no card, touches the reply at none of its early exits, counts an answer
// without a code as success and leaves the last command as it was, so it
// runs its own short loop over the frame's shared steps
// (operation_frame.cpp).
#include "base/reply_codes.h"
#include "interface/ws_ctx.h"
#include "runner/runner.h"

int tavrelRunner::runConnInfo(const Json::Value& block, Json::Value& reply) {
  opOffline = false;
  if (wsCtx == nullptr) return RC_NO_CONTEXT;
  online = false;
  PrivateContext ctx = privateContext();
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

  // The runner's loop of the attempts (the whole account: ws_transport.h).
  Json::Value local = startingReply();
  wsctx_reset_counter(ctx.get());
  ConnectionSet& set = connSet;
  int result = RC_NO_LINK;
  while (!wsctx_outof_retries(ctx.get())) {
    set.clear();
    const int n = beginAttempt(ctx.get());
    set.create(ctx.get());
    // The whole request block is posted, whatever else it holds.
    set.input->request_text = set.input->serialize(block);
    result = postLogged(*set.input, *set.output, "DEBUG : ON POST RECV <= ",
                        [&set] { return set.proxy->getConnectionCheck(set.input.get(), set.output.get()); });
    if (result == RC_OK) {
      judgeAnswer(local, *set.output, ctx.get(), true);
      break;
    }
    judgeFailure(local, result, ctx.get());
    if (wsctx_attempt(ctx.get()) == n) break;
  }
  reply = std::move(local);
  set.clear();
  return result;
}
