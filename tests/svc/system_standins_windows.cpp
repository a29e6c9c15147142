#include <windows.h>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/utf16_windows.h"
#include "setup/install_files.h"
#include "svc/standin_tools.h"

namespace kelvo::testutil {
namespace {

constexpr wchar_t kOverrides[] = L"Software\\Wine\\DllOverrides";
const char* const kTools[] = {"sc.exe", "icacls.exe", "WindowsPowerShell\\v1.0\\powershell.exe"};

void SetOverride(const std::string& file, bool native) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  const std::wstring name = platform::Widen(file);
  if (native) {
    const wchar_t value[] = L"native,builtin";
    // The size is in bytes and includes the closing null, as REG_SZ data should.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
  } else {
    RegDeleteValueW(key, name.c_str());
  }
  RegCloseKey(key);
}

}  // namespace

SystemFolderStandins::SystemFolderStandins(const StandinTools& tools) {
  auto system = svc::systemDir({});
  if (!system) {
    problem_ = system.error().message();
    return;
  }
  for (const char* tool : kTools) {
    const std::string path = platform::JoinPath(*system, tool);
    Placed p{.path = path};
    if (platform::Lstat(path)) {
      p.saved = path + ".kelvo-real";
      if (auto r = platform::RenameReplace(path, p.saved); !r) {
        problem_ = r.error().message();
        return;
      }
    }
    // Noted before the copy, so that a failed copy still gets the real file moved back. A failed
    // rename above returns earlier, with nothing to undo for that tool.
    placed_.push_back(p);
    (void)platform::MkdirAll(platform::DirName(path), 0755);
    if (auto r = svc::copyVerified(platform::JoinPath(tools.dir(), tool), path, 0755); !r) {
      problem_ = r.error().message();
      return;
    }
    SetOverride(platform::BaseName(path), true);
  }
}

SystemFolderStandins::~SystemFolderStandins() {
  for (const Placed& p : placed_) {
    SetOverride(platform::BaseName(p.path), false);
    if (p.saved.empty()) {
      (void)platform::RemoveFile(p.path);
    } else {
      (void)platform::RenameReplace(p.saved, p.path);
    }
  }
}

}  // namespace kelvo::testutil
