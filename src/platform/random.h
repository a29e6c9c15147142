#pragma once

#include <cstddef>

#include "base/error.h"

namespace kelvo::platform {

// Fills buf with bytes from the operating system's cryptographically secure
// random source.
Status SecureRandom(void* buf, size_t n);

}  // namespace kelvo::platform
