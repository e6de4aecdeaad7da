/*
 * Builds a runner on a temporary journal, with the centre URL written over any ConnectionString in
 * the settings, and sends each command through dispatchCommand.
 */
#include "support/runner_fixture.h"

#include <gtest/gtest.h>

#include "base/commands.h"
#include "service/command_dispatch.h"
#include "support/json_text.h"

RunnerUnderTest::RunnerUnderTest(const std::string& url, const std::string& settings) {
  Json::Value conf = ParseJson(settings);
  conf["ConnectionString"] = url;
  runner.set_dbfile(journalPath().c_str());
  runner.initFramework();
  runner.InitTavrelCRM(conf);
}

Json::Value RunnerUnderTest::ask(const std::string& command, const std::string& block, int* result) {
  const Json::Value request = ParseJson(block);
  Json::Value reply;
  int code = -1;
  const CmdCodes cmd = getCmdCode(command);
  switch (cmd) {
    // These commands never reach dispatchCommand here. The test fails non-fatally, and the result
    // stays -1 with an empty reply.
    case CMD_UNKNOWN:
    case CMD_FLUSH:
    case CMD_SYNC_TASK:
      ADD_FAILURE() << "the session answers " << command << " without the runner";
      break;
    default:
      code = dispatchCommand(runner, cmd, request, reply);
      break;
  }
  if (result) *result = code;
  return reply;
}
