// ReplyKind: one reply line of the daemon, named for the tests that only
// ask how a request was answered.
#ifndef NORVALEN_TESTS_SUPPORT_POS_REPLY_H_
#define NORVALEN_TESTS_SUPPORT_POS_REPLY_H_

#include <optional>
#include <string>

// "connect" for a successful Connect slot, "format" for the format error,
// "<none>" when no line came, and the line itself for anything else.
std::string ReplyKind(const std::optional<std::string>& line);

#endif  // NORVALEN_TESTS_SUPPORT_POS_REPLY_H_
