/*
 * Opens the process's own token with query rights only and reads its elevation field; a failure of
 * either call comes back as an error, not as false.
 */
#include <windows.h>

#include "platform/elevation.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"

namespace kelvo::platform {

Result<bool> IsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Fail(LastSysError("OpenProcessToken"));
  // Owned from here on, so the error return below closes it too.
  const UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    return Fail(LastSysError("GetTokenInformation(TokenElevation)"));
  }
  return elevation.TokenIsElevated != 0;
}

}  // namespace kelvo::platform
