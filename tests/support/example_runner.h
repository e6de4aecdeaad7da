// Runs one scenario of a document's examples (doc_examples.h) against the
// real programs: a fresh tavrel-sim (or a port where nothing listens), a
// fresh norvalen with its journal and logs in a private directory, and POS
// connections over TCP. Each step is carried out in order and compared
// byte for byte; what differs is reported with the document line it comes
// from, so a drifted example names itself.
#ifndef NORVALEN_TESTS_SUPPORT_EXAMPLE_RUNNER_H_
#define NORVALEN_TESTS_SUPPORT_EXAMPLE_RUNNER_H_

#include <string>
#include <vector>

#include "support/doc_examples.h"

// The differences found, each "<docName>:<line>: ..."; empty when the
// programs did exactly what the scenario shows. A setup that cannot be
// made (a program that does not start) is a difference too.
std::vector<std::string> RunScenario(const ExampleScenario& scenario, const std::string& docName);

#endif  // NORVALEN_TESTS_SUPPORT_EXAMPLE_RUNNER_H_
