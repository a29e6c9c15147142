/*
 * Opens a file for reading through handles instead of repeated path lookups, so what is checked is
 * also what is read. Open takes a handle on the folder, opens the entry relative to it, checks the
 * type on the file's own handle and moves both handles into Impl. Size and ReadAt work on that
 * file handle and need a reader from a successful Open, since a default-constructed or moved-from
 * one has no Impl.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "platform/nofollow.h"
#include "platform/path.h"
#include "platform/sys_error.h"
#include "platform/unique_resource.h"

namespace kelvo::platform {
namespace {

struct FdTraits {
  using Value = int;
  static Value Invalid() { return -1; }
  static void Close(Value fd) { ::close(fd); }
};
using UniqueFd = UniqueResource<FdTraits>;

}  // namespace

struct NoFollowReader::Impl {
  UniqueFd folder;
  UniqueFd file;
  std::string path;
};

NoFollowReader::NoFollowReader() = default;
NoFollowReader::NoFollowReader(NoFollowReader&&) noexcept = default;
NoFollowReader& NoFollowReader::operator=(NoFollowReader&&) noexcept = default;
NoFollowReader::~NoFollowReader() = default;

Result<NoFollowReader> NoFollowReader::Open(const std::string& folder, const std::string& name) {
  const std::string path = JoinPath(folder, name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Fail(Errorf("open %s: nome inválido", path));
  }
  // O_NOFOLLOW on each handle: a link in place of the folder or of the
  // file fails with ELOOP (or ENOTDIR) instead of being followed.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return Fail(LastSysError("open " + folder));
  // openat looks the name up in the folder already held, so replacing the folder's path meanwhile
  // does not switch it. O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG
  // check below then refuses it.
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Fail(LastSysError("open " + path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(LastSysError("stat " + path));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("%s não é um arquivo comum", path));
  NoFollowReader r;
  r.impl_ = std::make_unique<Impl>(Impl{std::move(dir), std::move(fd), path});
  return r;
}

Result<int64_t> NoFollowReader::Size() {
  struct stat st {};
  if (::fstat(impl_->file.get(), &st) != 0) return Fail(LastSysError("stat " + impl_->path));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> NoFollowReader::ReadAt(void* buf, size_t n, int64_t offset) {
  while (true) {
    // pread takes its own offset and leaves the file position alone, so reads may come in any
    // order.
    const ssize_t got = ::pread(impl_->file.get(), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(LastSysError("read " + impl_->path));
  }
}

const std::string& NoFollowReader::path() const { return impl_->path; }

}  // namespace kelvo::platform
