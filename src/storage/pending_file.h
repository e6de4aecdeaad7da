// The pending payment's file: what lets a Commit or Undo settle the last
// PayBonus or PayReturn after the daemon restarted (a stop, a crash, an
// upgrade). It lives beside the journal as "<journal>.pending" and holds
// one JSON object; when there is no file, nothing is pending.
//
// The object, as the daemon writes it (runner/pending_payment.h builds and
// reads the rest):
//   "Command"   3 (PayBonus) or 4 (PayReturn): the operation to settle
//   "Row"       the journal key of its row (ALL_OPERATIONS.ID); "" when
//               the request was refused before any row was written
//   ...         what the daemon needs to rebuild the request it keeps
//
// A write goes whole into a temporary file beside it, is synced, renamed
// over the old file, and the directory is synced: a crash leaves the old
// state or the new one, never a mix. The file is rewritten only when the
// state changes.
#ifndef NORVALEN_STORAGE_PENDING_FILE_H_
#define NORVALEN_STORAGE_PENDING_FILE_H_

#include <string>

#include <json/json.h>

namespace storage {

constexpr char kPendingCommandMember[] = "Command";
constexpr char kPendingRowMember[] = "Row";

// "<journalPath>.pending".
std::string PendingFilePath(const std::string& journalPath);

// Replaces the file at `path` with `state`. 0, or the system's error
// number with the reason in *error.
int WritePendingFile(const std::string& path, const Json::Value& state, std::string* error);

// Removes the file at `path` durably; 0 also when there was none.
int RemovePendingFile(const std::string& path, std::string* error);

// Reads the file at `path` into *state. 0; ENOENT when there is none;
// EINVAL when it holds no JSON object, any other error number when it
// cannot be read; *error says why.
int ReadPendingFile(const std::string& path, Json::Value* state, std::string* error);

}  // namespace storage

#endif  // NORVALEN_STORAGE_PENDING_FILE_H_
