#include <sys/statvfs.h>

#include <limits>

#include "fs/free_space.h"
#include "platform/sys_error.h"

namespace kelvo::platform {

Result<int64_t> FreeSpace(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return Fail(LastSysError("statvfs " + path));
  // f_bavail, not f_bfree: the blocks kept for root are not ours to count on.
  const unsigned long long blocks = s.f_bavail;
  const unsigned long long unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  if (unit != 0 && blocks > kMax / unit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * unit);
}

}  // namespace kelvo::platform
