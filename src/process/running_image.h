#pragma once

#include <string>

#include "base/error.h"
#include "fs/file.h"

namespace kelvo::platform {

// Opens for reading the executable this process was started from, and makes
// sure by file identity, not by name, that it is that very file: when the
// name has been pointed elsewhere since the start (the running file renamed
// and another put in its place, a link or junction retargeted) the open is
// refused. On Windows the file is opened with read sharing only, so while it
// is open nobody can write, rename or delete it. On Linux it is opened
// through /proc/self/exe, which is always the running file itself. path() is
// the running executable's path.
Result<File> OpenRunningImage();

// Opens `path` as OpenRunningImage does, and refuses it unless it is the
// file this process runs from.
Result<File> OpenAsRunningImage(const std::string& path);

}  // namespace kelvo::platform
