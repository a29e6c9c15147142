#pragma once

#include <cstdint>

#include "base/instant.h"

namespace kelvo::platform {

// Seconds east of UTC of the machine's local time zone at the instant
// `unix_seconds` seconds after 1970-01-01 UTC, daylight saving included.
// Instants the system cannot convert get the current offset.
int LocalOffsetAt(int64_t unix_seconds);

// The machine's local time zone.
inline Zone LocalZone() { return &LocalOffsetAt; }

// The current instant, shown in the machine's local offset.
inline Instant LocalNow() { return Instant::Now().In(LocalZone()); }

}  // namespace kelvo::platform
