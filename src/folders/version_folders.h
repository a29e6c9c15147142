#pragma once

#include <string>
#include <vector>

namespace kelvo::launcher {

// The names in a folder, unsorted; a folder that cannot be listed has none.
std::vector<std::string> listDir(const std::string& folder);

// The installed versions in the versions folder, unsorted: entries that are
// folders (links not followed) with a valid version name. Staging folders
// (a leading dot) and foreign entries are left out; a folder that cannot be
// listed has none.
std::vector<std::string> versionFolders(const std::string& versionsDir);

// True when the path can be examined and is a folder (links not followed).
bool dirExists(const std::string& path);

}  // namespace kelvo::launcher
