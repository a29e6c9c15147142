#pragma once

#include <string>

#include "base/error.h"
#include "fs/tree.h"
#include "setup/install.h"
#include "store/paths.h"

namespace kelvo::svc {

// Removes the Start-menu shortcut, the installed-apps entry, leftover legacy
// executables and the installed launcher: directly, or, when the launcher
// being removed is this very process, through a detached cmd.exe that
// deletes it after this process ends. Problems are warnings on `out`.
void platformUninstallCleanup(const OutputFn& out, const Hooks& hooks = {});

// Removes the launcher's status and request files from the Data folder,
// reached from `base` (Base, held open) by handles that never follow a
// link; failures other than "missing" are warnings on `out`.
void removeLauncherRuntimeFiles(const OutputFn& out, const store::Paths& paths, const platform::Node& base);

// Removes the service, the shortcut, the installed-apps entry, the launcher
// and the versions folder of the machine's layout (MachineLayout; refused
// while KELVO_GATEWAY_HOME is set), keeping configuration, logs, data and
// Vesk; the service account's access to the data tree goes before anything
// in it is deleted (when it cannot be taken away, nothing there is
// deleted), and the deletes go through handles from Base down, none by
// path. Only a failure to remove the service registration (or not being
// elevated, or the variable) is an error; everything else is a warning on
// `out` (standard output when empty).
Status Uninstall(const OutputFn& out, const Hooks& hooks = {});

}  // namespace kelvo::svc
