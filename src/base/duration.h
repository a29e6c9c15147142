#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace kelvo {

// Reads a duration text such as "300ms", "-1.5h" or "2h45m": an optional sign,
// then one or more decimal numbers (with an optional fraction), each followed
// by a unit among ns, us, µs, μs, ms, s, m, h. "0" alone is zero. Returns
// nullopt for anything else, including values beyond the signed 64-bit range.
std::optional<Duration> ParseDuration(std::string_view text);

// Writes a duration the way logs show it: "1h2m3.5s", "45s", "1m0s", "0s";
// below one second the largest fitting small unit is used ("1.5ms", "20µs",
// "7ns"). Negative values get a leading "-".
std::string FormatDuration(Duration d);

}  // namespace kelvo
