#pragma once

#include "cli/command_io.h"
#include "store/paths.h"

namespace kelvo::launcher {

// `version` and `--version`: the launcher's version, then the installed
// gateway's with its channel when the state names one. Always 0.
int cmdVersion(const store::Paths& paths, const CommandIO& io);

}  // namespace kelvo::launcher
