#pragma once

#include "base/error.h"

namespace kelvo::platform {

// Makes the system folder the only place this process loads libraries from
// by name, so that a file placed beside the program, in the current folder or
// on PATH is never taken for one. Call it first in main, before anything can
// load a library. On Windows this is SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32 (and no current folder in the older search
// order either); the POSIX loader already never looks beside the program
// unless the executable's RPATH or RUNPATH names that folder, and the builds
// give it none, so there it does nothing.
Status RestrictLibrarySearch();

}  // namespace kelvo::platform
