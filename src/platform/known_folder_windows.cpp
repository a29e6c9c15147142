#include <windows.h>

// The folder ids are defined here, in this file only, rather than taken
// from a library.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folder.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {

std::optional<std::string> KnownProgramData() {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = Narrow(path);
  // Freed even on failure: the call may have allocated it anyway.
  CoTaskMemFree(path);
  return folder;
}

}  // namespace kelvo::platform
