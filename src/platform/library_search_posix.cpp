#include "platform/library_search.h"

namespace kelvo::platform {

// ld.so resolves the executable's libraries before main, from the system's
// folders only: the builds give it no RPATH or RUNPATH
// (scripts/release-check.sh checks), and without one nothing beside the
// program is searched. The launcher itself loads nothing by name later.
Status RestrictLibrarySearch() { return Ok(); }

}  // namespace kelvo::platform
