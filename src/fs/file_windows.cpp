/*
 * Implements File and the path operations on Win32 calls, widening UTF-8 paths for the wide API.
 * The handle in Impl closes itself, so the moves and the destructor are defaulted. Reading,
 * writing, syncing, sizing and seeking use impl_ unchecked and need a File from Open or Adopt that
 * was not moved from. RenameReplace and RemoveFile do not take a first refusal as final, because a
 * busy target or a read-only attribute can be overcome.
 */
#include <windows.h>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

// A path whose attributes cannot be read counts as no folder, so RenameReplace goes on retrying
// for it.
bool IsDirectory(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

struct File::Impl {
  UniqueFileHandle handle;
  std::string path;
};

File::File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

// The permission argument is unnamed because it has no effect here: the null security attributes
// below give a new file the default security.
Result<File> File::Open(const std::string& path, OpenMode mode, int) {
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode) {
    case OpenMode::kRead: access = GENERIC_READ, disposition = OPEN_EXISTING; break;
    case OpenMode::kCreateExclusive: access = GENERIC_WRITE, disposition = CREATE_NEW; break;
    case OpenMode::kCreateTruncate: access = GENERIC_WRITE, disposition = CREATE_ALWAYS; break;
    // Append access without FILE_WRITE_DATA makes the system put each write at the end of the
    // file. GENERIC_WRITE would include that right and lose the guarantee.
    case OpenMode::kAppend: access = FILE_APPEND_DATA, disposition = OPEN_ALWAYS; break;
    case OpenMode::kReadWrite: access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_ALWAYS; break;
  }
  // Other processes may read, replace or delete the file while it is open:
  // readers of atomically replaced files must not block the writer's rename.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastSysError("open " + path));
  File f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->handle.reset(h);
  f.impl_->path = path;
  return f;
}

File File::Adopt(intptr_t native, std::string path) {
  File f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->handle.reset(reinterpret_cast<HANDLE>(native));
  f.impl_->path = std::move(path);
  return f;
}

Result<size_t> File::Read(void* buf, size_t n) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a larger request is cut to 1 GiB and the caller gets a short
  // read.
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(impl_->handle.get(), buf, want, &got, nullptr)) {
    // A pipe whose writing end has closed reports this error, where a POSIX read would return 0;
    // both become end of file.
    if (GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
    return Fail(LastSysError("read " + impl_->path));
  }
  return static_cast<size_t>(got);
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // WriteFile also takes a 32-bit count. With full writes, 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(impl_->handle.get(), data.data(), chunk, &written, nullptr)) {
      return Fail(LastSysError("write " + impl_->path));
    }
    data.remove_prefix(written);
  }
  return Ok();
}

Status File::Sync() {
  if (!FlushFileBuffers(impl_->handle.get())) return Fail(LastSysError("sync " + impl_->path));
  return Ok();
}

Result<int64_t> File::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(impl_->handle.get(), &size)) return Fail(LastSysError("stat " + impl_->path));
  return static_cast<int64_t>(size.QuadPart);
}

Status File::Seek(int64_t offset) {
  LARGE_INTEGER pos{};
  pos.QuadPart = offset;
  if (!SetFilePointerEx(impl_->handle.get(), pos, nullptr, FILE_BEGIN)) {
    return Fail(LastSysError("seek " + impl_->path));
  }
  return Ok();
}

Status File::Close() {
  if (!impl_ || !impl_->handle.valid()) return Ok();
  // Ownership is given up before CloseHandle, so the destructor does not close the handle a second
  // time, even when this close fails.
  HANDLE h = impl_->handle.release();
  if (!CloseHandle(h)) return Fail(LastSysError("close " + impl_->path));
  return Ok();
}

bool File::is_open() const { return impl_ && impl_->handle.valid(); }
const std::string& File::path() const { return impl_->path; }
intptr_t File::native() const {
  return impl_ ? reinterpret_cast<intptr_t>(impl_->handle.get()) : reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

Status RenameReplace(const std::string& from, const std::string& to) {
  const std::wstring wfrom = Widen(from);
  const std::wstring wto = Widen(to);
  // A target that another process has open (a command reading the status
  // file, say) cannot be replaced until that reader closes it, which takes
  // milliseconds: retry for a short while before reporting the failure.
  const ULONGLONG deadline = GetTickCount64() + 2000;
  // Milliseconds between attempts: 1, 2, 4, 8, 16, 32, then 50 each time.
  DWORD pause = 1;
  while (true) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Ok();
    const DWORD err = GetLastError();
    const bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
    // Replacing a folder is also refused with access denied, and waiting does not cure that, so a
    // folder at `to` fails at once. The deadline is looked at after an attempt, so at least one is
    // made.
    if (!busy || GetTickCount64() >= deadline || IsDirectory(wto)) {
      return Fail(SysError("rename " + from + " " + to, static_cast<long>(err)));
    }
    Sleep(pause);
    pause = pause < 32 ? pause * 2 : 50;
  }
}

Status RemoveFile(const std::string& path) {
  const std::wstring w = Widen(path);
  if (!DeleteFileW(w.c_str())) {
    // Kept because the retry below overwrites the last error; a failure is reported with the
    // reason of the first attempt.
    const DWORD err = GetLastError();
    // A read-only file cannot be deleted until the attribute is cleared.
    if (err == ERROR_ACCESS_DENIED && SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL) && DeleteFileW(w.c_str())) {
      return Ok();
    }
    return Fail(SysError("remove " + path, static_cast<long>(err)));
  }
  return Ok();
}

Status MkdirAll(const std::string& path, int perm) {
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Ok();
    return Fail(SysError("mkdir " + path, ERROR_DIRECTORY));
  }
  const std::string parent = DirName(path);
  // The recursion ends at a volume root: the parent of "C:\a" is "C:\", which is its own parent.
  // Without that test a missing drive would recurse without end.
  if (!parent.empty() && parent != path && parent != ".") {
    if (auto r = MkdirAll(parent, perm); !r) return r;
  }
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) return Ok();
    return Fail(SysError("mkdir " + path, static_cast<long>(err)));
  }
  return Ok();
}

Result<FileInfo> Lstat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(LastSysError("lstat " + path));
  }
  FileInfo info;
  // The high half is widened before the shift, which would not fit in 32 bits: high 1 and low 5
  // give 4294967301.
  info.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Tested first because a junction or a link to a folder has the directory attribute too. In the
  // other order dirExists would take it for a real folder.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    info.kind = FileKind::kLink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::kDirectory;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    info.kind = FileKind::kOther;
  } else {
    info.kind = FileKind::kRegular;
  }
  return info;
}

}  // namespace kelvo::platform
