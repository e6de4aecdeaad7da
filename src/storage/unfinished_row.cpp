#include "storage/unfinished_row.h"

namespace storage {

// The SQL form of IsUnfinishedRow; the two must be changed together.
const char kUnfinishedRowSql[] = "Response IS NULL AND Request IS NOT NULL";

}  // namespace storage
