/*
 * Implements File and the path operations on POSIX calls, turning a failed call into an error that
 * names the operation and the path. Open and Adopt put a descriptor into an Impl, and the File
 * owns it until Close, move assignment or destruction. Reading, writing, syncing, sizing and
 * seeking use impl_ unchecked, so they need a File that came from Open or Adopt and was not moved
 * from.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/file.h"
#include "fs/file_kind_posix.h"
#include "fs/path.h"
#include "platform/sys_error.h"

namespace kelvo::platform {

struct File::Impl {
  int fd = -1;
  std::string path;
};

File::File() = default;
File::File(File&&) noexcept = default;
// Impl has no destructor that closes fd, so the old descriptor must be closed before impl_ is
// replaced, or it would leak.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
    impl_ = std::move(o.impl_);
  }
  return *this;
}
File::~File() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

Result<File> File::Open(const std::string& path, OpenMode mode, int perm) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kCreateExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::kCreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::kReadWrite: flags |= O_RDWR | O_CREAT; break;
  }
  int fd;
  // A signal can interrupt open before it has done anything; EINTR therefore means try again.
  do {
    fd = ::open(path.c_str(), flags, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(LastSysError("open " + path));
  File f;
  f.impl_ = std::make_unique<Impl>(Impl{fd, path});
  return f;
}

File File::Adopt(intptr_t native, std::string path) {
  File f;
  f.impl_ = std::make_unique<Impl>(Impl{static_cast<int>(native), std::move(path)});
  return f;
}

Result<size_t> File::Read(void* buf, size_t n) {
  while (true) {
    const ssize_t got = ::read(impl_->fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(LastSysError("read " + impl_->path));
  }
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(impl_->fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(LastSysError("write " + impl_->path));
    }
    // write may take fewer bytes than it was given: when 4 of 10 are taken, the next round offers
    // the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status File::Sync() {
  if (::fsync(impl_->fd) != 0) return Fail(LastSysError("sync " + impl_->path));
  return Ok();
}

Result<int64_t> File::Size() {
  struct stat st {};
  if (::fstat(impl_->fd, &st) != 0) return Fail(LastSysError("stat " + impl_->path));
  return static_cast<int64_t>(st.st_size);
}

Status File::Seek(int64_t offset) {
  if (::lseek(impl_->fd, offset, SEEK_SET) < 0) return Fail(LastSysError("seek " + impl_->path));
  return Ok();
}

Status File::Close() {
  if (!impl_ || impl_->fd < 0) return Ok();
  const int fd = impl_->fd;
  // Cleared before the close, so that the destructor does not close the same number again, even
  // after a failed close.
  impl_->fd = -1;
  if (::close(fd) != 0) return Fail(LastSysError("close " + impl_->path));
  return Ok();
}

bool File::is_open() const { return impl_ && impl_->fd >= 0; }
const std::string& File::path() const { return impl_->path; }
intptr_t File::native() const { return impl_ ? impl_->fd : -1; }

Status RenameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(LastSysError("rename " + from + " " + to));
  return Ok();
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(LastSysError("remove " + path));
  return Ok();
}

Status MkdirAll(const std::string& path, int perm) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir " + path, ENOTDIR));
  }
  const std::string parent = DirName(path);
  // Missing parents are made first: "/a/b/c" recurses to "/a/b" and then "/a", whose parent "/"
  // ends the recursion.
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MkdirAll(parent, perm); !r) return r;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(perm)) != 0) {
    const int err = errno;
    // Another process may have made the folder since the stat above. err was saved because this
    // second stat can overwrite errno.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir " + path, err));
  }
  return Ok();
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(LastSysError("lstat " + path));
  return InfoOf(st);
}

}  // namespace kelvo::platform
