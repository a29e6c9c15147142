/*
 * Opens a file for reading while holding its folder open, and refuses either one when it is a
 * reparse point. Open goes from the folder to the file, and the order matters: the file's path is
 * resolved only once the folder is pinned and checked. Both checks ask the open handle for
 * attributes, not the path. Size and ReadAt use the file handle kept in Impl, which exists only
 * after a successful Open.
 */
#include <windows.h>

#include "base/format.h"
#include "platform/handles_windows.h"
#include "platform/nofollow.h"
#include "platform/path.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

// FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself instead of
// its target; its attributes then give it away.
Result<UniqueFileHandle> OpenEntry(const std::string& path, DWORD access, DWORD share, DWORD flags) {
  // CreateFileW opens a folder only when the flags hold FILE_FLAG_BACKUP_SEMANTICS, which Open
  // passes for the folder and not for the file.
  UniqueFileHandle h(CreateFileW(Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                 flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return Fail(LastSysError("open " + path));
  return h;
}

Result<DWORD> Attributes(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Fail(LastSysError("stat " + path));
  return info.dwFileAttributes;
}

}  // namespace

struct NoFollowReader::Impl {
  UniqueFileHandle folder;
  UniqueFileHandle file;
  std::string path;
};

NoFollowReader::NoFollowReader() = default;
NoFollowReader::NoFollowReader(NoFollowReader&&) noexcept = default;
NoFollowReader& NoFollowReader::operator=(NoFollowReader&&) noexcept = default;
NoFollowReader::~NoFollowReader() = default;

Result<NoFollowReader> NoFollowReader::Open(const std::string& folder, const std::string& name) {
  const std::string path = JoinPath(folder, name);
  // A colon would name an alternate data stream, as in a.txt:b, and either slash would make the
  // name a path of several parts.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    return Fail(Errorf("open %s: nome inválido", path));
  }
  // Without FILE_SHARE_DELETE the folder cannot be renamed or replaced
  // while it is open, so the file below is the one inside it.
  Result<UniqueFileHandle> dir =
      OpenEntry(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
  if (!dir) return Fail(dir.error());
  Result<DWORD> dirAttrs = Attributes(dir->get(), folder);
  if (!dirAttrs) return Fail(dirAttrs.error());
  // A junction carries the directory bit as well as the reparse bit, so testing for a directory
  // alone would let it through.
  if ((*dirAttrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(*dirAttrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(Errorf("%s não é uma pasta comum", folder));
  }
  // No FILE_SHARE_WRITE: nobody changes the bytes while they are read.
  Result<UniqueFileHandle> file =
      OpenEntry(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return Fail(file.error());
  Result<DWORD> attrs = Attributes(file->get(), path);
  if (!attrs) return Fail(attrs.error());
  // GetFileType rules out devices and pipes, which CreateFileW can open by name too.
  if ((*attrs & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || GetFileType(file->get()) != FILE_TYPE_DISK) {
    return Fail(Errorf("%s não é um arquivo comum", path));
  }
  NoFollowReader r;
  r.impl_ = std::make_unique<Impl>();
  r.impl_->folder = std::move(*dir);
  r.impl_->file = std::move(*file);
  r.impl_->path = path;
  return r;
}

Result<int64_t> NoFollowReader::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(impl_->file.get(), &size)) return Fail(LastSysError("stat " + impl_->path));
  return static_cast<int64_t>(size.QuadPart);
}

Result<size_t> NoFollowReader::ReadAt(void* buf, size_t n, int64_t offset) {
  OVERLAPPED at{};
  // The 64-bit offset travels in two halves: 5 GiB is 0x140000000, so Offset is 0x40000000 and
  // OffsetHigh is 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a caller wanting more gets a
  // short read and continues from the new offset.
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(impl_->file.get(), buf, want, &got, &at)) {
    // With an explicit offset, a read starting at or past the end fails with this code instead of
    // succeeding with zero bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return Fail(LastSysError("read " + impl_->path));
  }
  return static_cast<size_t>(got);
}

const std::string& NoFollowReader::path() const { return impl_->path; }

}  // namespace kelvo::platform
