#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo::platform {

enum class OpenMode {
  kRead,             // existing file, read only
  kCreateExclusive,  // new file, write only; fails when the name exists
  kCreateTruncate,   // create or truncate, write only
  kAppend,           // create when missing, every write at the end
  kReadWrite,        // create when missing, read and write, no truncation
};

// An open file, closed when the object goes. Paths are UTF-8; on Windows they
// are opened through the wide API. Errors read "<op> <path>: <system text>".
class File {
 public:
  File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // `perm` is the permission set requested at creation where the platform
  // has permission bits.
  static Result<File> Open(const std::string& path, OpenMode mode, int perm = 0644);
  // Takes ownership of a descriptor (POSIX) or HANDLE (Windows) that platform
  // code opened itself; `path` names it in errors.
  static File Adopt(intptr_t native, std::string path);

  // Reads up to n bytes; 0 means end of file.
  Result<size_t> Read(void* buf, size_t n);
  Status WriteAll(std::string_view data);
  // Flushes the file's data to stable storage.
  Status Sync();
  Result<int64_t> Size();
  Status Seek(int64_t offset);
  // Closes now and reports the close error; the destructor closes silently.
  Status Close();
  bool is_open() const;
  const std::string& path() const;
  // The file descriptor (POSIX) or HANDLE (Windows) for platform code.
  intptr_t native() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole content of a file.
Result<std::string> ReadWholeFile(const std::string& path);
// At most the first `max` bytes of a file.
Result<std::string> ReadFilePrefix(const std::string& path, int64_t max);
// The whole file when it holds at most `limit` bytes; a longer one is the
// error "<base name> grande demais", found by reading one byte past the
// limit, so a file of exactly `limit` bytes is accepted.
Result<std::string> ReadFileLimited(const std::string& path, int64_t limit);

// Renames `from` to `to`, replacing an existing file at `to`.
Status RenameReplace(const std::string& from, const std::string& to);
// Deletes one file (not a folder).
Status RemoveFile(const std::string& path);
// Creates the folder and its missing parents with `perm`; an existing folder
// is fine.
Status MkdirAll(const std::string& path, int perm);
// Removes a file or a folder with everything in it; a missing path is fine.
// Links and junctions are removed themselves, never followed, and each
// folder is emptied through a handle that was opened without following one
// (RemoveTree in fs/tree.h).
Status RemoveAll(const std::string& path);

enum class FileKind { kMissing, kRegular, kDirectory, kLink, kOther };
struct FileInfo {
  FileKind kind = FileKind::kMissing;
  int64_t size = 0;
};
// Status of the entry itself, not following links (on Windows any reparse
// point, junctions included, is reported as kLink). A missing entry is an
// error that IsNotExist recognises.
Result<FileInfo> Lstat(const std::string& path);

}  // namespace kelvo::platform
