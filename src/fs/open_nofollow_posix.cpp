/*
 * Opens files and folders through one openat wrapper that refuses a link in the last place, and
 * reads an open file's kind and size from its descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/file_kind_posix.h"
#include "fs/open_nofollow.h"
#include "fs/path.h"
#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

// `shown` serves the errors and the File's path, since `name` may be relative to dirfd.
Result<File> OpenAt(int dirfd, const std::string& name, const std::string& shown, int extra) {
  // O_NONBLOCK keeps a named pipe planted in the file's place from blocking
  // the open; it is cleared again for the reads.
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | extra);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(LastSysError("open " + shown));
  // Adopted before the fcntl calls, so that an early return closes the descriptor.
  File f = File::Adopt(fd, shown);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(LastSysError("fcntl " + shown));
  return f;
}

}  // namespace

Result<File> OpenNoFollow(const std::string& path) { return OpenAt(AT_FDCWD, path, path, 0); }

// O_DIRECTORY makes the open itself fail on anything but a folder, leaving no gap between check
// and open.
Result<File> OpenFolderNoFollow(const std::string& path) { return OpenAt(AT_FDCWD, path, path, O_DIRECTORY); }

Result<File> OpenNoFollowIn(const File& folder, const std::string& name) {
  return OpenAt(static_cast<int>(folder.native()), name, JoinPath(folder.path(), name), 0);
}

Result<FileInfo> StatOpen(const File& f) {
  struct stat st {};
  if (::fstat(static_cast<int>(f.native()), &st) != 0) return Fail(LastSysError("stat " + f.path()));
  return InfoOf(st);
}

}  // namespace kelvo::platform
