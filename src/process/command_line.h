#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows command lines, as pure text so both builds can test them.
namespace kelvo::platform {

// One argument quoted so that CommandLineToArgvW and the C runtime give it
// back unchanged: spaces, tabs, double quotes, trailing backslashes, empty
// words and any non-ASCII text (UTF-8 in, UTF-8 out).
std::string QuoteWindowsArg(std::string_view arg);

// The program (in plain double quotes: the program name is never unescaped)
// followed by each argument quoted with QuoteWindowsArg, separated by blanks.
std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace kelvo::platform
