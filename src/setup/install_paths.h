#pragma once

#include <string>

namespace kelvo::svc {

// The installation folder: "KelvoGateway" inside %ProgramFiles% ("C:\Program
// Files" when the variable is empty). Linux has no such folder; the native
// build answers "/opt/kelvo-gateway", which nothing there creates.
std::string InstallDir();

// The installed launcher inside InstallDir().
std::string LauncherPath();

// True when the current process runs with administrator rights (an elevated
// token); false also when that cannot be told.
bool IsAdmin();

}  // namespace kelvo::svc
