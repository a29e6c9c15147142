#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvo {

// `s` without the ASCII white space (space, tab, line breaks, vertical tab,
// form feed) around it.
std::string_view TrimSpace(std::string_view s);

// Equal once ASCII letters are folded to lower case; other bytes compare as
// they are. Header names, schemes, host names, environment variable names
// and JSON members are compared this way.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// True for the portable file name characters A-Z, a-z, 0-9, ".", "_" and
// "-", of which key ids, part path segments and address zones are made.
bool IsPortableNameChar(char c);

// The first candidate that is not blank, trimmed; "" when all are. Settings
// are taken this way from an option, the environment, the stored state and
// a default, in that order.
std::string FirstNonBlank(std::initializer_list<std::string_view> candidates);

}  // namespace kelvo
