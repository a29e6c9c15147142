#pragma once

#include <string>
#include <string_view>

namespace kelvo::platform {

// UTF-8 <-> UTF-16 at the Windows API boundary. Invalid input is replaced
// with U+FFFD rather than dropped.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace kelvo::platform
