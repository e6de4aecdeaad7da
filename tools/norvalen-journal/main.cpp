// norvalen-journal: the journal of money operations for support staff.
// Lists the operations, those still pending, those whose outcome is
// unknown and those marked offline, each with what it still means at the
// centre; shows one operation whole; prints the requests that release what
// one still holds; removes old settled operations. Reads while the daemon runs without holding it
// up.
#include <iostream>
#include <string>
#include <vector>

#include "journal_commands.h"
#include "journal_location.h"
#include "journal_options.h"

int main(int argc, char** argv) {
  journal::Options options;
  const int status = journal::ParseOptions(argc, argv, &options);
  if (status >= 0) return status;

  std::vector<std::string> warnings;
  const journal::Location location =
      journal::LocateJournal(options.location, journal::NeedsDaemon(options.command), &warnings);
  for (const std::string& warning : warnings) journal::Complain(warning);
  const int result = journal::RunCommand(options, location, std::cout);
  std::cout.flush();
  return result;
}
