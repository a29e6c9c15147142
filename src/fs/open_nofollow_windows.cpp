#include <windows.h>

#include "fs/open_nofollow.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

Result<BY_HANDLE_FILE_INFORMATION> HandleInfo(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Fail(LastSysError("stat " + path));
  return info;
}

}  // namespace

Result<File> OpenNoFollow(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself. Only read sharing:
  // nobody may write, rename or delete the file while this handle is open
  // (starting it as a program still works: that opens it for reading).
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastSysError("open " + path));
  return File::Adopt(reinterpret_cast<intptr_t>(h), path);
}

Result<File> OpenFolderNoFollow(const std::string& path) {
  // Without delete sharing the folder can be neither renamed nor removed, so
  // no junction can take its place while the handle is open; files may
  // still be created and read inside it.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastSysError("open " + path));
  File f = File::Adopt(reinterpret_cast<intptr_t>(h), path);
  auto info = HandleInfo(h, path);
  if (!info) return Fail(info.error());
  const DWORD attrs = info->dwFileAttributes;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(SysError("open " + path, ERROR_DIRECTORY));
  }
  return f;
}

Result<File> OpenNoFollowIn(const File& folder, const std::string& name) {
  return OpenNoFollow(JoinPath(folder.path(), name));
}

Result<FileInfo> StatOpen(const File& f) {
  const HANDLE h = reinterpret_cast<HANDLE>(f.native());
  auto info = HandleInfo(h, f.path());
  if (!info) return Fail(info.error());
  FileInfo out;
  out.size = (static_cast<int64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
  const DWORD attrs = info->dwFileAttributes;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    out.kind = FileKind::kLink;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    out.kind = FileKind::kDirectory;
  } else if ((attrs & FILE_ATTRIBUTE_DEVICE) || GetFileType(h) != FILE_TYPE_DISK) {
    out.kind = FileKind::kOther;
  } else {
    out.kind = FileKind::kRegular;
  }
  return out;
}

}  // namespace kelvo::platform
