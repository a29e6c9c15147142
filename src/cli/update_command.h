#pragma once

#include "cli/command_io.h"
#include "store/paths.h"

namespace kelvo::launcher {

// `update`: leaves the request file the running supervisor picks up at its
// next tick. 4 when Data cannot be written for lack of rights, 1 on any
// other failure.
int cmdUpdate(const store::Paths& paths, const CommandIO& io);

}  // namespace kelvo::launcher
