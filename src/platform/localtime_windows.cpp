/*
 * Converts an instant to local calendar time, turns that back into ticks as though it were UTC,
 * and takes the difference as the offset.
 */
#include <windows.h>

#include "platform/localtime.h"

namespace kelvo::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

bool OffsetAt(int64_t unix_seconds, int* offset) {
  // The lower bound is 1601-01-01, where the tick count is 0; the upper one keeps the sum below
  // within 64 bits, at about 9.1e18.
  if (unix_seconds < -11644473600 || unix_seconds > 900000000000) return false;
  const int64_t ticks = unix_seconds * kTicksPerSecond + kFileTimeUnixEpoch;
  FILETIME utc_ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME local_ft{};
  if (!FileTimeToSystemTime(&utc_ft, &utc)) return false;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  if (!SystemTimeToFileTime(&local, &local_ft)) return false;
  // Three hours west of UTC, local_ticks is 108000000000 lower than ticks, which divides to
  // -10800.
  const int64_t local_ticks =
      (static_cast<int64_t>(local_ft.dwHighDateTime) << 32) | local_ft.dwLowDateTime;
  *offset = static_cast<int>((local_ticks - ticks) / kTicksPerSecond);
  return true;
}

}  // namespace

int LocalOffsetAt(int64_t unix_seconds) {
  int offset = 0;
  if (OffsetAt(unix_seconds, &offset)) return offset;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  if (OffsetAt((ticks - kFileTimeUnixEpoch) / kTicksPerSecond, &offset)) return offset;
  return 0;
}

}  // namespace kelvo::platform
