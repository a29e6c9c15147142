#include <windows.h>

#include <limits>

#include "fs/free_space.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {

Result<int64_t> FreeSpace(const std::string& path) {
  // The caller's share, which a disk quota may make smaller than the
  // volume's free bytes.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Widen(path).c_str(), &available, nullptr, nullptr)) {
    return Fail(LastSysError("GetDiskFreeSpaceExW " + path));
  }
  constexpr auto kMax = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(available.QuadPart > kMax ? kMax : available.QuadPart);
}

}  // namespace kelvo::platform
