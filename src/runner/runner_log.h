// The runner's log lines: always the byte form, to the operation log, and
// with `alsoError` a second time to the error log.
#ifndef NORVALEN_RUNNER_RUNNER_LOG_H_
#define NORVALEN_RUNNER_RUNNER_LOG_H_

#include <string>

void runner_log(const std::string& text, bool alsoError = false);

#endif  // NORVALEN_RUNNER_RUNNER_LOG_H_
