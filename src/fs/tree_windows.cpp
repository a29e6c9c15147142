#include <windows.h>
#include <winternl.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "fs/path.h"
#include "fs/tree.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

// NtCreateFile's options, as ntifs.h names them (MinGW's winternl.h leaves
// some out).
#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif
#ifndef OBJ_CASE_INSENSITIVE
#define OBJ_CASE_INSENSITIVE 0x00000040
#endif

namespace kelvo::platform {
namespace {

// The listed units are kept as they are: a name need not be valid UTF-16,
// and one that is not (an unpaired surrogate) would come back from UTF-8
// as another name.
std::string unitBytes(std::wstring_view units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t));
}

std::wstring units(const EntryName& name) {
  std::wstring out(name.native().size() / sizeof(wchar_t), L'\0');
  std::memcpy(out.data(), name.native().data(), out.size() * sizeof(wchar_t));
  return out;
}

EntryName listed(std::wstring_view units) { return EntryName::Native(unitBytes(units)); }

constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);

// Every entry is opened relative to its folder's handle (NtCreateFile with a
// root directory, Win32 has no such call), so no path is resolved again
// below the walk's start, and with FILE_OPEN_REPARSE_POINT, so a link at
// the name is opened as itself. FILE_OPEN_FOR_BACKUP_INTENT lets the
// privileges of RightsPrivileges, when held, open what the rights would
// refuse.
Result<UniqueFileHandle> NtOpen(HANDLE root, const std::wstring& name, const std::string& shown, NodeUse use) {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (use.rights) access |= READ_CONTROL | WRITE_DAC | WRITE_OWNER;
  if (use.remove) access |= DELETE | FILE_WRITE_ATTRIBUTES;
  ULONG options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
  ULONG disposition = FILE_OPEN;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (use.create != nullptr) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(use.create->sddl).c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return Fail(LastSysError("sddl " + shown));
    }
    disposition = use.fresh ? FILE_CREATE : FILE_OPEN_IF;
    options |= FILE_DIRECTORY_FILE;
  }
  UNICODE_STRING us{};
  us.Buffer = const_cast<wchar_t*>(name.c_str());
  us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, sd);
  const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // Listing a folder needs its read access, which a file that another
  // process holds without sharing its reading refuses: such a file is
  // opened without it, as nothing is read from files.
  NTSTATUS st = NtCreateFile(&h, access | FILE_LIST_DIRECTORY, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                             disposition, options, nullptr, 0);
  if (st == kSharingViolation) {
    st = NtCreateFile(&h, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
  }
  if (sd != nullptr) LocalFree(sd);
  if (st < 0) return Fail(SysError("open " + shown, static_cast<long>(RtlNtStatusToDosError(st))));
  return UniqueFileHandle(h);
}

}  // namespace

EntryName::EntryName(std::string_view text) : native_(unitBytes(Widen(text))), text_(text) {}

EntryName EntryName::Native(std::string native) {
  EntryName n;
  n.native_ = std::move(native);
  n.text_ = Narrow(units(n));
  return n;
}

struct Node::Impl {
  UniqueFileHandle handle;
  std::string path;
  DWORD attributes = 0;
  FileKind kind = FileKind::kMissing;
  int64_t links = 1;
  const TreeHooks* hooks = nullptr;
};

Node::Node() = default;
Node::Node(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

namespace {

// What the entry is, as its own handle tells: any reparse point (junction,
// symbolic link, mount point, or a tag this code does not know) counts as
// a link.
Result<Node> Opened(UniqueFileHandle h, const std::string& shown, const TreeHooks* hooks) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return Fail(LastSysError("stat " + shown));
  auto impl = std::make_unique<Node::Impl>();
  impl->handle = std::move(h);
  impl->path = shown;
  impl->hooks = hooks;
  impl->attributes = info.dwFileAttributes;
  impl->links = info.nNumberOfLinks;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    impl->kind = FileKind::kLink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    impl->kind = FileKind::kDirectory;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    impl->kind = FileKind::kOther;
  } else {
    impl->kind = FileKind::kRegular;
  }
  if (impl->kind != FileKind::kRegular) impl->links = 1;
  if (hooks != nullptr && hooks->ShowsLink && hooks->ShowsLink(shown)) impl->kind = FileKind::kLink;
  return Node(std::move(impl));
}

}  // namespace

Result<Node> Node::Open(const std::string& path, NodeUse use, const TreeHooks* hooks) {
  if (!NamesAnEntry(path)) return Fail(SysError("open " + path, ERROR_INVALID_NAME));
  const std::string dir = DirName(path);
  // The folders above are the caller's to trust: the parent is reached by
  // its path, and only serves as the root of the opening below.
  UniqueFileHandle parent(CreateFileW(Widen(dir).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parent) return Fail(LastSysError("open " + dir));
  auto h = NtOpen(parent.get(), Widen(BaseName(path)), path, use);
  if (!h) return Fail(h.error());
  return Opened(std::move(*h), path, hooks);
}

Result<Node> Node::Child(const EntryName& name, NodeUse use) const {
  const std::string shown = JoinPath(impl_->path, name.text());
  if (impl_->kind != FileKind::kDirectory) return Fail(SysError("open " + shown, ERROR_DIRECTORY));
  auto h = NtOpen(impl_->handle.get(), units(name), shown, use);
  if (!h) return Fail(h.error());
  return Opened(std::move(*h), shown, impl_->hooks);
}

FileKind Node::kind() const { return impl_->kind; }
int64_t Node::links() const { return impl_->links; }
const std::string& Node::path() const { return impl_->path; }

Result<std::vector<EntryName>> Node::Names() const {
  if (impl_->kind != FileKind::kDirectory) return Fail(SysError("list " + impl_->path, ERROR_DIRECTORY));
  std::vector<EntryName> names;
  std::vector<ULONGLONG> words(8 * 1024);
  const auto* buf = reinterpret_cast<const unsigned char*>(words.data());
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(impl_->handle.get(), cls, words.data(),
                                      static_cast<DWORD>(words.size() * sizeof(ULONGLONG)))) {
      const DWORD err = GetLastError();
      if (err == ERROR_NO_MORE_FILES) break;
      return Fail(SysError("list " + impl_->path, static_cast<long>(err)));
    }
    cls = FileIdBothDirectoryInfo;
    size_t at = 0;
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(listed(name));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  if (impl_->hooks != nullptr && impl_->hooks->Lists) impl_->hooks->Lists(impl_->path, names);
  return names;
}

Status Node::Remove() {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (SetFileInformationByHandle(impl_->handle.get(), FileDispositionInfo, &gone, sizeof gone)) {
    impl_->handle.reset();
    return Ok();
  }
  DWORD err = GetLastError();
  // A read-only entry cannot be deleted until the attribute is cleared.
  if (err == ERROR_ACCESS_DENIED && (impl_->attributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = impl_->attributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(impl_->handle.get(), FileBasicInfo, &basic, sizeof basic) &&
        SetFileInformationByHandle(impl_->handle.get(), FileDispositionInfo, &gone, sizeof gone)) {
      impl_->handle.reset();
      return Ok();
    }
    err = GetLastError();
  }
  return Fail(SysError("remove " + impl_->path, static_cast<long>(err)));
}

Status Node::SetRights(const NodeRights& rights) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(rights.sddl).c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return Fail(LastSysError("sddl " + impl_->path));
  }
  // The descriptor goes on the handle as it is (NtSetSecurityObject): unlike
  // SetSecurityInfo, nothing is computed from the parent by path and nothing
  // below is rewritten.
  const BOOL ok = SetKernelObjectSecurity(impl_->handle.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd);
  const DWORD err = GetLastError();
  LocalFree(sd);
  if (!ok) return Fail(SysError("set security " + impl_->path, static_cast<long>(err)));
  return Ok();
}

Result<std::string> Node::Owner() const {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err =
      GetSecurityInfo(impl_->handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd);
  if (err != ERROR_SUCCESS) return Fail(SysError("owner " + impl_->path, static_cast<long>(err)));
  LPWSTR text = nullptr;
  const BOOL ok = ConvertSidToStringSidW(owner, &text);
  const DWORD convErr = GetLastError();
  LocalFree(sd);
  if (!ok) return Fail(SysError("owner " + impl_->path, static_cast<long>(convErr)));
  std::string sid = Narrow(text);
  LocalFree(text);
  return sid;
}

namespace {

// FILE_RENAME_INFORMATION as ntifs.h has it; 10 is FileRenameInformation.
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
constexpr int kFileRenameInformation = 10;

}  // namespace

Status Node::MoveTo(const Node& folder, std::string_view name) {
  const std::string shown = JoinPath(folder.impl_->path, name);
  const std::wstring wide = Widen(name);
  // The new name is relative to the folder's handle (the kernel's rename
  // takes a root directory, which SetFileInformationByHandle does not pass
  // on), so no path is resolved on the way.
  std::vector<unsigned char> buf(offsetof(RenameInformation, FileName) + (wide.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInformation*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = folder.impl_->handle.get();
  info->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  const NTSTATUS st = NtSetInformationFile(impl_->handle.get(), &io, info, static_cast<ULONG>(buf.size()),
                                           static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  if (st < 0) {
    return Fail(SysError("rename " + impl_->path + " " + shown, static_cast<long>(RtlNtStatusToDosError(st))));
  }
  impl_->path = shown;
  return Ok();
}

namespace {

constexpr const wchar_t* kRightsPrivileges[] = {L"SeBackupPrivilege", L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"};

struct Privileges3 {
  DWORD count;
  LUID_AND_ATTRIBUTES items[3];
};

}  // namespace

RightsPrivileges::RightsPrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  const UniqueHandle owned(token);
  Privileges3 want{};
  for (const wchar_t* name : kRightsPrivileges) {
    if (!LookupPrivilegeValueW(nullptr, name, &want.items[want.count].Luid)) continue;
    want.items[want.count++].Attributes = SE_PRIVILEGE_ENABLED;
  }
  Privileges3 before{};
  DWORD size = sizeof before;
  if (AdjustTokenPrivileges(token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&want), sizeof before,
                            reinterpret_cast<TOKEN_PRIVILEGES*>(&before), &size)) {
    saved_.assign(reinterpret_cast<const char*>(&before), sizeof before);
  }
}

RightsPrivileges::~RightsPrivileges() {
  if (saved_.empty()) return;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  const UniqueHandle owned(token);
  Privileges3 before{};
  std::memcpy(&before, saved_.data(), sizeof before);
  AdjustTokenPrivileges(token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&before), 0, nullptr, nullptr);
}

}  // namespace kelvo::platform
