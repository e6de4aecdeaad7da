// JournalReader: the tool's connection to the journal.
//
// The daemon writes the journal while the tool reads it, and a write waits
// for readers (at most 5 seconds, then the POS gets "-4"). So the reader
// never holds a read for long: it reads a page of rows at a time, each page
// a read transaction of its own that ends before the page is looked at, and
// a page that the daemon's write keeps out is read again after a pause
// (journal_patience.h).
//
// Result codes are SQLite's; errorText() says why in one line.
#ifndef NORVALEN_TOOLS_JOURNAL_JOURNAL_READER_H_
#define NORVALEN_TOOLS_JOURNAL_JOURNAL_READER_H_

#include <string>
#include <utility>
#include <vector>

#include "journal_patience.h"
#include "journal_row.h"
#include "storage/sqlite_handles.h"

namespace journal {

// Rows read in one read transaction.
constexpr int kPageRows = 200;

// One column of a row as stored: its name and its text (NULL: not `present`).
struct StoredColumn {
  std::string name;
  bool present = false;
  std::string text;
};

class JournalReader {
 public:
  enum class Access { kReadOnly, kReadWrite };

  explicit JournalReader(const Patience& patience = Patience()) : patience_(patience) {}

  // Opens an existing journal (never creates one) and checks that it holds
  // the tables ALL_OPERATIONS and OFFLINE. On failure nothing stays open.
  int open(const std::string& path, Access access);
  const std::string& errorText() const { return errorText_; }
  // The code of the last failure: SQLITE_BUSY or SQLITE_LOCKED when another
  // program held the journal past the patience.
  int lastError() const { return lastError_; }
  sqlite3* handle() { return connection_.get(); }
  Patience& patience() { return patience_; }

  // Every row of ALL_OPERATIONS in the order the daemon wrote them,
  // summarised; the request and reply texts are kept only with `keepTexts`.
  // Rows whose key is in OFFLINE are marked so.
  int readOperations(bool keepTexts, std::vector<JournalRow>* rows);
  // Every row of OFFLINE (its columns and card; no reply of its own).
  int readOfflineTable(std::vector<JournalRow>* rows);

  // The row `id` of ALL_OPERATIONS with its texts; *found false when there
  // is none. With `columns`, also every column as stored.
  int readRow(const std::string& id, JournalRow* row, bool* found,
              std::vector<StoredColumn>* columns = nullptr);
  // The keys of the rows whose ParentID is `id`, in the order written.
  int readChildKeys(const std::string& id, std::vector<std::string>* keys);

 private:
  // Records SQLite's text for `rc` (or `own`) and returns `rc`.
  int failed(int rc, const std::string& own = std::string());
  int readOfflineKeys(std::vector<std::string>* keys);

  Patience patience_;
  storage::Connection connection_;
  std::string path_;
  std::string errorText_;
  int lastError_ = SQLITE_OK;
};

}  // namespace journal

#endif  // NORVALEN_TOOLS_JOURNAL_JOURNAL_READER_H_
