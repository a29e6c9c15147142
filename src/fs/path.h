#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::platform {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
char PathSeparator();
// True on Windows, where '/' is also a separator and paths have volumes.
bool WindowsPaths();

// Lexical clean-up: no doubled separators, no "." elements, ".." resolved
// where possible, no trailing separator. An empty path becomes ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with the separator and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);
// The last element of a path; "." for an empty path.
std::string BaseName(std::string_view path);
// Everything but the last element.
std::string DirName(std::string_view path);

// UTF-8 text <-> std::filesystem::path, lossless on both platforms (MinGW's
// path::string() would go through the ANSI code page).
std::filesystem::path ToFsPath(std::string_view utf8);
std::string FromFsPath(const std::filesystem::path& p);

}  // namespace kelvo::platform
