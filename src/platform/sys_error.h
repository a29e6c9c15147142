#pragma once

#include <string_view>
#include <system_error>

#include "base/error.h"

namespace kelvo::platform {

// The error of the calling thread's last failed system call (errno, or
// GetLastError on Windows), as "<what>: <system text>", keeping the code.
// Call it right after the failing call.
Error LastSysError(std::string_view what);
// The same for a code already captured.
Error SysError(std::string_view what, long code);
// The same for a std::filesystem error code, whichever category it has.
Error SysError(std::string_view what, const std::error_code& ec);

// The system text is Portuguese for the codes users meet most; the system's
// own text only for the others.

// Conditions recognised through any wrapping.
bool IsNotExist(const Error& e);
bool IsPermission(const Error& e);
bool IsExist(const Error& e);
// The volume is full, or the user's disk quota is used up.
bool IsDiskFull(const Error& e);

}  // namespace kelvo::platform
