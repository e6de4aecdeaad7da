// Files under the journal's name that are no journal: bytes that are no
// SQLite database, SQLite databases without the journal's tables or columns,
// and real journals cut short. Each one the journal refuses to open, with
// its result code and the reason errText() gives, so that the storage test
// and the daemon test go through the same table.
//
//   for (const ForeignJournal& c : ForeignJournals()) {
//     const std::string reason = c.make(path);
//     EXPECT_EQ(db.open(), c.code);
//   }
#ifndef NORVALEN_TESTS_SUPPORT_FOREIGN_JOURNALS_H_
#define NORVALEN_TESTS_SUPPORT_FOREIGN_JOURNALS_H_

#include <string>
#include <vector>

struct ForeignJournal {
  const char* name;
  // TavrelDb::open()'s result for the file.
  int code;
  // Writes the file at `path` (which must not exist) and returns the reason
  // the refusal gives for it; "" and a test failure when it could not.
  std::string (*make)(const std::string& path);
};

const std::vector<ForeignJournal>& ForeignJournals();

// A real journal at `path` made through storage::TavrelDb, with `rows`
// finished PayBonus rows whose requests are about a kilobyte each. False
// and a test failure when it could not be made.
bool MakeJournal(const std::string& path, int rows);

#endif  // NORVALEN_TESTS_SUPPORT_FOREIGN_JOURNALS_H_
