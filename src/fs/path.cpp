/*
 * Works on UTF-8 paths as text, without asking the file system; WindowsPaths() decides whether
 * backslashes and volume prefixes count. JoinPath and DirName pass their results through
 * CleanPath, while BaseName cuts the text directly.
 */
#include "fs/path.h"

#include <vector>

namespace kelvo::platform {
namespace {

bool IsSep(char c) { return c == '/' || (WindowsPaths() && c == '\\'); }

// Length of a Windows volume prefix ("C:" or "\\server\share").
size_t VolumeLength(std::string_view p) {
  if (!WindowsPaths()) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  // The volume ends at the separator after the share: for "\\server\share\x" the length is 14, and
  // "\x" is left as the rooted rest.
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
    size_t i = 2;
    int parts = 0;
    while (i < p.size() && parts < 2) {
      if (IsSep(p[i])) {
        ++parts;
        if (parts == 2) break;
      }
      ++i;
    }
    return i;
  }
  return 0;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const char sep = PathSeparator();
  const size_t vol_len = VolumeLength(path);
  std::string volume(path.substr(0, vol_len));
  for (char& c : volume) {
    if (IsSep(c)) c = sep;
  }
  std::string_view rest = path.substr(vol_len);
  const bool rooted = !rest.empty() && IsSep(rest[0]);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string_view elem = rest.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes the element before it, is dropped at a root and is kept at the start of a
      // relative path: "/a/../.." gives "/", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }

  std::string out = volume;
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";
  if (out == volume && !rooted) out += '.';
  return out;
}

// `b` is not confined to `a`: "a/b" and "../c" give "a/c". A leading separator in `b` does not
// restart the path: "a" and "/b" give "a/b".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += PathSeparator();
  joined += b;
  return CleanPath(joined);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  return JoinPath(JoinPath(a, b), c);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  path = path.substr(VolumeLength(path));
  while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::string(1, PathSeparator());
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string DirName(std::string_view path) {
  const size_t vol = VolumeLength(path);
  // Trailing separators are not stripped first, so "a/b/" gives "a/b", whereas BaseName gives "b"
  // for it.
  size_t i = path.size();
  while (i > vol && !IsSep(path[i - 1])) --i;
  return CleanPath(path.substr(0, i));
}

std::filesystem::path ToFsPath(std::string_view utf8) {
  // The char8_t string marks the bytes as UTF-8; from a plain string Windows would read them in
  // its code page.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string FromFsPath(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace kelvo::platform
