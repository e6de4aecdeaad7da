#include "storage/pending_file.h"

#include "storage/json_file.h"

namespace storage {

namespace {

// Far more than any request the POS may send; a larger file is not ours.
constexpr off_t kMaxPendingBytes = 16 * 1024 * 1024;

// It holds card numbers: the daemon's user and group at most.
constexpr mode_t kPendingFileMode = 0640;

}  // namespace

std::string PendingFilePath(const std::string& journalPath) { return journalPath + ".pending"; }

int WritePendingFile(const std::string& path, const Json::Value& state, std::string* error) {
  return WriteJsonFile(path, state, kPendingFileMode, FileMode::kMasked, error);
}

int RemovePendingFile(const std::string& path, std::string* error) {
  return RemoveJsonFile(path, error);
}

int ReadPendingFile(const std::string& path, Json::Value* state, std::string* error) {
  return ReadJsonFile(path, kMaxPendingBytes, state, error);
}

}  // namespace storage
