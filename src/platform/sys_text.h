#pragma once

#include <string_view>

// Portuguese words for the system errors users meet most, so that the
// system's own (often English) text reaches them only for the rare rest.
namespace kelvo::platform {

// The text for a C library error number (errno, std::errc), or "" when the
// table has none.
std::string_view ErrnoText(int code);

}  // namespace kelvo::platform
