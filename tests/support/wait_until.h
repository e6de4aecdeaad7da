// Waiting in a test for something another process or thread brings about.
#ifndef NORVALEN_TESTS_SUPPORT_WAIT_UNTIL_H_
#define NORVALEN_TESTS_SUPPORT_WAIT_UNTIL_H_

#include <chrono>
#include <functional>

// Asks `condition` every 10 ms until it holds or `timeout` has passed; false
// when it never held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

#endif  // NORVALEN_TESTS_SUPPORT_WAIT_UNTIL_H_
