/*
 * Small ASCII-only text helpers that do not depend on the locale; bytes outside ASCII are never
 * blank, folded or portable.
 */
#include "base/strings.h"

namespace kelvo {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // The result points into the caller's buffer and must not outlive it.
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsPortableNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
         c == '-';
}

std::string FirstNonBlank(std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    // Copied into a string, so the result does not depend on the candidates' storage.
    if (std::string_view t = TrimSpace(c); !t.empty()) return std::string(t);
  }
  return "";
}

}  // namespace kelvo
