/*
 * Brings up the simulator, the daemon and the POS connection in that order, and sends one request
 * and parses its single reply line.
 */
#include "support/sim_daemon_pos.h"

#include <optional>

#include "util/json_value.h"

void SimDaemonPos::startBoth(const Json::Value& extra) {
  // A failed ASSERT here returns only from startBoth. The later steps are skipped, but the test
  // body goes on unless it checks for a fatal failure.
  ASSERT_TRUE(sim.start()) << sim.error();
  ASSERT_TRUE(daemon.start(sim.url(), extra)) << daemon.error();
  ASSERT_TRUE(pos.connect(daemon.port()));
}

Json::Value AskReply(TcpClient& pos, const std::string& request, std::chrono::milliseconds wait) {
  // A request may be megabytes of nesting: a failure shows how it begins.
  const std::string shown = request.substr(0, 300);
  if (!pos.sendRaw(request)) {
    ADD_FAILURE() << "cannot send " << shown;
    return Json::Value();
  }
  std::optional<std::string> line = pos.readLine(wait);
  if (!line) {
    ADD_FAILURE() << "no reply to " << shown;
    return Json::Value();
  }
  Json::Value reply;
  if (!JsonParse(*line, reply)) {
    ADD_FAILURE() << "a reply that is no JSON to " << shown << ": " << line->substr(0, 300);
    return Json::Value();
  }
  return reply;
}
