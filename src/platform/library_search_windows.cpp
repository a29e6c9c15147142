#include <windows.h>

#include "base/format.h"
#include "platform/library_search.h"
#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

Error searchNotRestricted(std::string_view call) {
  const Error cause = LastSysError(call);
  return Errorf("não foi possível restringir a busca de DLLs à pasta do sistema: %w", cause);
}

}  // namespace

Status RestrictLibrarySearch() {
  // Every LoadLibrary that names no search flags of its own, ours and the
  // libraries' (libgcrypt asks for netapi32.dll by name), and the imports of
  // what it loads, search the system folder alone from here on.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return Fail(searchNotRestricted("SetDefaultDllDirectories"));
  }
  // A component that asks for the standard order by flag
  // (LOAD_WITH_ALTERED_SEARCH_PATH) would still search the current folder,
  // which for an elevated console can be the user's own.
  if (!SetDllDirectoryW(L"")) return Fail(searchNotRestricted("SetDllDirectoryW"));
  return Ok();
}

}  // namespace kelvo::platform
