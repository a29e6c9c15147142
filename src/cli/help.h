#pragma once

#include <string_view>

namespace kelvo::launcher {

// The launcher's own help, UTF-8, without a line break after its last line.
std::string_view HelpText();

}  // namespace kelvo::launcher
