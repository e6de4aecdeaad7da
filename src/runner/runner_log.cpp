/*
 * Sends a runner line to log_both when alsoError is set, otherwise to log with level 0.
 */
#include "runner/runner_log.h"

#include "base/log.h"

void runner_log(const std::string& text, bool alsoError) {
  if (alsoError) {
    log_both(text, false);
  } else {
    log(text, 0, false);
  }
}
