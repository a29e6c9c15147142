#pragma once

#include <string>
#include <vector>

namespace kelvo::launcher {

// The names in a folder, unsorted; a folder that cannot be listed has none.
std::vector<std::string> listDir(const std::string& folder);

// True when the path can be examined and is a folder (links not followed).
bool dirExists(const std::string& path);

}  // namespace kelvo::launcher
