#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvo::platform {

// The error of the calling thread's last failed system call (errno, or
// GetLastError on Windows), as "<what>: <system text>", keeping the code.
// Call it right after the failing call.
Error LastSysError(std::string_view what);
// The same for a code already captured.
Error SysError(std::string_view what, long code);

// Conditions recognised through any wrapping.
bool IsNotExist(const Error& e);
bool IsPermission(const Error& e);
bool IsExist(const Error& e);

}  // namespace kelvo::platform
