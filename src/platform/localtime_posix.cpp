/*
 * Lets the C library convert the instant and takes tm_gmtoff from the result, or 0 when even the
 * current time cannot be converted.
 */
#include <time.h>

#include "platform/localtime.h"

namespace kelvo::platform {

int LocalOffsetAt(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) {
    t = time(nullptr);
    if (localtime_r(&t, &tm) == nullptr) return 0;
  }
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace kelvo::platform
