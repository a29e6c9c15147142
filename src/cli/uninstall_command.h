#pragma once

#include "cli/command_io.h"
#include "store/paths.h"

namespace kelvo::launcher {

// `uninstall` with the words after it: asks for elevation when needed, then
// removes the installation and keeps the data. 2 for a usage error, 4 when
// elevation could not be asked for, 1 when the removal fails, else 0.
int cmdUninstall(const Args& args, const store::Paths& paths, const CommandIO& io);

}  // namespace kelvo::launcher
