/*
 * Tells callers that installation works on Windows and finds the system folder, taking a folder
 * set in the hooks before asking Windows.
 */
#include <windows.h>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "setup/install.h"

namespace kelvo::svc {

Status installSupported() { return Ok(); }

Result<std::string> systemDir(const Hooks& hooks) {
  if (!hooks.SystemDir.empty()) return hooks.SystemDir;
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  // On success n leaves out the terminator, so MAX_PATH still fits; a larger n is the size needed.
  if (n == 0 || n > MAX_PATH) return Fail(platform::LastSysError("GetSystemDirectoryW"));
  return platform::Narrow(std::wstring_view(buf, n));
}

}  // namespace kelvo::svc
