#pragma once

#include <cstdint>

namespace kelvo::platform {

// Seconds east of UTC of the machine's local time zone at the instant
// `unix_seconds` seconds after 1970-01-01 UTC, daylight saving included.
// Instants the system cannot convert get the current offset.
int LocalOffsetAt(int64_t unix_seconds);

}  // namespace kelvo::platform
