#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cli/commands.h"
#include "cli/status_command.h"
#include "setup/install.h"
#include "store/paths.h"
#include "trust/keys.h"

// The "install" and "uninstall" commands: their options, and the launcher's
// own steps around the machine work of svc::Install and svc::Uninstall.
namespace kelvo::launcher {

// How long the pre-download of an older installation may take.
inline constexpr Duration kPreinstallLimit = std::chrono::minutes(15);

// `install` with the words after it. 2 for a usage error, 1 when the
// installation fails, else 0 (or the wizard's code with --wizard).
int cmdInstall(const Args& args, const store::Paths& paths, const CommandIO& io);

// Installs or updates the service through svc::Install: an older
// installation is only replaced once its gateway has been downloaded into
// the versions folder (unless `force`), and the channel and address are
// stored in the supervisor state before the service starts.
kelvo::Status install(std::string_view channel, std::string_view updateURL, bool force);

// Downloads and verifies the channel's gateway into the versions folder and
// makes it current, unless a verified current version is already there.
// `keys` null means TrustedKeys().
kelvo::Status preinstallGateway(const Context& ctx, std::string_view channel, std::string_view updateURL,
                                const update::KeySet* keys, const svc::OutputFn& out, const store::Paths& paths);

// `uninstall` with the words after it: asks for elevation when needed, then
// removes the installation and keeps the data. 2 for a usage error, 4 when
// elevation could not be asked for, 1 when the removal fails, else 0.
int cmdUninstall(const Args& args, const store::Paths& paths, const CommandIO& io);

}  // namespace kelvo::launcher
