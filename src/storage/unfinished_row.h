// An unfinished row of the journal: an operation whose request was written
// and whose reply was not. The daemon stopped during the centre call, or
// could not write the reply, so the centre may have acted on it. The
// daemon's count at start-up and the journal tool's verdicts use this one
// rule, in the form each reads its rows.
#ifndef NORVALEN_STORAGE_UNFINISHED_ROW_H_
#define NORVALEN_STORAGE_UNFINISHED_ROW_H_

namespace storage {

// The rule over ALL_OPERATIONS, for a WHERE clause.
extern const char kUnfinishedRowSql[];

// The rule over a row already read: whether its Request and its Response
// column held a value.
inline bool IsUnfinishedRow(bool hasRequest, bool hasResponse) {
  return hasRequest && !hasResponse;
}

}  // namespace storage

#endif  // NORVALEN_STORAGE_UNFINISHED_ROW_H_
