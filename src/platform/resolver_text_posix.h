#pragma once

#include "base/error.h"

namespace kelvo::platform {

// A getaddrinfo failure (an EAI_* code other than EAI_SYSTEM) in words:
// Portuguese for those users meet, the C library's own text after
// "getaddrinfo: " for the rest.
Error ResolverError(int code);

}  // namespace kelvo::platform
