#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cli/command_io.h"
#include "setup/install.h"
#include "store/paths.h"
#include "trust/keys.h"

// The "install" and "uninstall" commands: their options, and the launcher's
// own steps around the machine work of svc::Install and svc::Uninstall.
namespace kelvo::launcher {


// `install` with the words after it. 2 for a usage error, 1 when the
// installation fails, else 0 (or the wizard's code with --wizard).
int cmdInstall(const Args& args, const store::Paths& paths, const CommandIO& io);

// Installs or updates the service through svc::Install: an older
// installation is only replaced once its gateway has been downloaded into
// the versions folder (unless `force`), and the channel and address are
// stored in the supervisor state before the service starts.
kelvo::Status install(std::string_view channel, std::string_view updateURL, bool force);



}  // namespace kelvo::launcher
