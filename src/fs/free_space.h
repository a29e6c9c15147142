#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelvo::platform {

// The bytes the calling user may still write on the volume that holds the
// existing folder `path` (quotas and reserved blocks already taken off).
Result<int64_t> FreeSpace(const std::string& path);

}  // namespace kelvo::platform
