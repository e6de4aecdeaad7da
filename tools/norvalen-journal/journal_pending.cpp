/*
 * Reads the daemon's pending file and maps its result onto a PendingMark.
 */
#include "journal_pending.h"

#include <json/json.h>

#include <cerrno>

#include "storage/pending_file.h"

namespace journal {

PendingMark ReadPendingMark(const std::string& journalPath) {
  PendingMark mark;
  const std::string path = storage::PendingFilePath(journalPath);
  Json::Value state;
  std::string error;
  const int rc = storage::ReadPendingFile(path, &state, &error);
  // A missing file is a known state in which nothing is pending; present stays false.
  if (rc == ENOENT) {
    mark.known = true;
    return mark;
  }
  if (rc != 0) {
    mark.problem = error;
    return mark;
  }
  const Json::Value& row = state[storage::kPendingRowMember];
  // A "Row" member of any other type, or none at all, is reported rather than taken as empty.
  if (!row.isString()) {
    mark.problem = "в файле " + path + " нет текста \"" + storage::kPendingRowMember + "\"";
    return mark;
  }
  mark.known = true;
  mark.present = true;
  mark.row = row.asString();
  return mark;
}

}  // namespace journal
