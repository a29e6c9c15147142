#pragma once

#include <string>

#include "base/error.h"
#include "fs/file.h"

// Opening what is checked so that it stays what was checked. A link never
// stands in for the file or folder that is opened. On Windows the open
// handles refuse write and delete sharing, so while they are open nobody can
// change, rename or delete what they hold. POSIX has no sharing modes: there a
// process allowed to write the file can still rewrite it in place, and
// callers that must run what they checked run it through the open
// descriptor (SpawnOptions::ProgramFile), so at least a renamed or replaced
// name cannot change what runs.
namespace kelvo::platform {

// Opens the entry at `path` for reading. A symbolic link (or any reparse
// point) in the last place is opened as itself or refused, never followed.
Result<File> OpenNoFollow(const std::string& path);

// Opens the folder at `path` itself; a link, junction or anything else that
// is not a plain folder is an error. On Windows the folder cannot be renamed
// or deleted while it is open, so the names below it stay in place.
Result<File> OpenFolderNoFollow(const std::string& path);

// OpenNoFollow for the entry `name` of a folder opened with
// OpenFolderNoFollow: relative to the open descriptor on POSIX (openat), by
// path on Windows, where the open folder handle keeps the folder in place.
Result<File> OpenNoFollowIn(const File& folder, const std::string& name);

// What an open file is, from its handle: kRegular, kDirectory, kLink (a
// reparse point opened as itself) or kOther, and its size.
Result<FileInfo> StatOpen(const File& f);

}  // namespace kelvo::platform
