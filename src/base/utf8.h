#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kelvo {

// Decodes the UTF-8 sequence that starts at s[i]. Returns the code point and
// the sequence's length; an invalid, overlong or truncated sequence gives -1
// with length 1, so that callers can step over it one byte at a time.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i);

}  // namespace kelvo
