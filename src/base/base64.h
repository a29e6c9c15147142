#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo {

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string Base64Encode(std::string_view data);

// Decodes standard Base64 with padding required. Line breaks ("\r", "\n") are
// skipped anywhere; any other character outside the alphabet, missing or
// misplaced padding, or data after the padding is an error naming the byte
// offset. Unused low bits of the last character are not checked.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace kelvo
