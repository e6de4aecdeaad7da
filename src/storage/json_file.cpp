/*
 * Reads, replaces and removes files that each hold one JSON object, and every entry returns 0 or
 * an errno value. A write fills a sibling temporary file, syncs and closes it, renames it over the
 * target, then syncs the parent directory. A removal also syncs the directory. Failed turns an
 * errno into the optional message.
 */
#include "storage/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/json_value.h"

namespace storage {

namespace {

// Returns `code` unchanged, so callers can write `return Failed(...)`; the message is built only
// when the caller asked for one.
int Failed(int code, const std::string& what, const std::string& path, std::string* error) {
  if (error != nullptr) *error = what + " " + path + " : " + std::strerror(code);
  return code;
}

// A rename or removal is durable only once the directory that holds the
// name has been synced.
int SyncDirectory(const std::string& path, std::string* error) {
  const std::string dir = DirectoryOf(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(errno, "не открыть каталог", dir, error);
  // errno is captured before close, which may overwrite it.
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc == 0 ? 0 : Failed(rc, "не сохранить каталог", dir, error);
}

// write may store fewer bytes than asked, so the loop resumes where it stopped and retries on
// EINTR.
int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

// For "a/b.json" the result is "a"; for "/b.json" it is "/", since cutting at index 0 would leave
// an empty text; for "b.json" it is ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int WriteJsonFile(const std::string& path, const Json::Value& value, mode_t mode, FileMode rule,
                  std::string* error) {
  const std::string temporary = path + ".new";
  // O_TRUNC empties a temporary left by an earlier failed write.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Failed(errno, "не создать файл", temporary, error);
  // The mode passed to open is narrowed by the umask; fchmod sets it exactly, e.g. 0640 under
  // umask 077 would otherwise become 0600.
  int rc = rule == FileMode::kExact && ::fchmod(fd, mode) != 0 ? errno : 0;
  if (rc == 0) rc = WriteAll(fd, JsonOut(value, false));
  // Syncing before the rename makes the data durable before the name points at it; close's error
  // counts only when nothing failed earlier.
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) rc = errno;
  // On any failure the old file stays in place and the temporary is dropped.
  if (rc != 0) {
    ::unlink(temporary.c_str());
    return Failed(rc, "не записать файл", path, error);
  }
  return SyncDirectory(path, error);
}

int RemoveJsonFile(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) != 0) {
    // A missing file is already the wanted state, so the directory is not synced.
    if (errno == ENOENT) return 0;
    return Failed(errno, "не удалить файл", path, error);
  }
  return SyncDirectory(path, error);
}

int ReadJsonFile(const std::string& path, off_t maxBytes, Json::Value* value, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(errno, "не открыть файл", path, error);
  std::string text;
  char buffer[8192];
  int rc = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The check follows each chunk: with maxBytes 100, a 101-byte file fails with EFBIG, and
    // reading stops at most one buffer past the limit.
    if (static_cast<off_t>(text.size()) > maxBytes) {
      rc = EFBIG;
      break;
    }
  }
  ::close(fd);
  if (rc != 0) return Failed(rc, "не прочитать файл", path, error);
  Json::Value parsed;
  // Valid JSON that is not an object, such as an array, is refused too; *value is untouched on
  // every failure.
  if (!JsonParse(text, parsed) || !parsed.isObject()) {
    if (error != nullptr) *error = "файл " + path + " не содержит объекта JSON";
    return EINVAL;
  }
  *value = std::move(parsed);
  return 0;
}

}  // namespace storage
