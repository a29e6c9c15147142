#include "process/command_line.h"

namespace kelvo::platform {

// The rules are those of CommandLineToArgvW and the Microsoft C runtime:
// backslashes are literal unless they precede a double quote, where each pair
// stands for one backslash and an odd one escapes the quote. Every byte that
// matters is ASCII, so UTF-8 text passes through byte for byte.
std::string QuoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; before
    // anything else they stay as they are.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: backslashes before it must not escape it.
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const std::string& a : args) {
    line.push_back(' ');
    line += QuoteWindowsArg(a);
  }
  return line;
}

}  // namespace kelvo::platform
