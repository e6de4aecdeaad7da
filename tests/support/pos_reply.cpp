/*
 * Sorts a reply line into a short name by probing two fixed JSON paths, and otherwise returns the
 * line itself.
 */
#include "support/pos_reply.h"

#include "util/json_value.h"

std::string ReplyKind(const std::optional<std::string>& line) {
  if (!line) return "<none>";
  Json::Value v;
  if (!JsonParse(*line, v)) return *line;
  if (v["TVL"]["Connect"]["err"] == "0") return "connect";
  if (v["ERROR"]["err"] == "-1") return "format";
  return *line;
}
