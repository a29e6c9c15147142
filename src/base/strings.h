#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvo {

// `s` without the ASCII white space (space, tab, line breaks, vertical tab,
// form feed) around it.
std::string_view TrimSpace(std::string_view s);

// The first candidate that is not blank, trimmed; "" when all are. Settings
// are taken this way from an option, the environment, the stored state and
// a default, in that order.
std::string FirstNonBlank(std::initializer_list<std::string_view> candidates);

// True when `a` and `b` are equal with ASCII letters compared without regard
// to case; other bytes must match exactly. For names that are plain ASCII
// words: variable names, header names, JSON members.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace kelvo
