// One JSON object in a file of its own, replaced whole: the daemon's
// pending payment (pending_file.h) and the journal's health (the status
// file for the monitoring check) are kept this way.
//
// A write goes whole into "<path>.new", is synced, renamed over the old
// file, and the directory is synced: a reader, and a crash, find the old
// object or the new one, never a mix.
#ifndef NORVALEN_STORAGE_JSON_FILE_H_
#define NORVALEN_STORAGE_JSON_FILE_H_

#include <sys/types.h>

#include <string>

#include <json/json.h>

namespace storage {

// The directory that holds `path` ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// Whether the process's file mask narrows the permission bits of a write.
enum class FileMode { kMasked, kExact };

// Replaces the file at `path` with `value`, the new file created with the
// permission bits `mode` (as the mask leaves them, or exactly). 0, or the
// system's error number with the reason in *error.
int WriteJsonFile(const std::string& path, const Json::Value& value, mode_t mode, FileMode rule,
                  std::string* error);

// Removes the file at `path` durably; 0 also when there was none.
int RemoveJsonFile(const std::string& path, std::string* error);

// Reads the file at `path` into *value. 0; ENOENT when there is none;
// EFBIG when it is longer than `maxBytes`; EINVAL when it holds no JSON
// object; any other error number when it cannot be read; *error says why.
int ReadJsonFile(const std::string& path, off_t maxBytes, Json::Value* value, std::string* error);

}  // namespace storage

#endif  // NORVALEN_STORAGE_JSON_FILE_H_
