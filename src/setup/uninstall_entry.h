#pragma once

#include <string>

#include "base/error.h"

namespace kelvo::svc {

// The installed-apps key under HKEY_LOCAL_MACHINE.
inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KelvoGateway";

// Creates or opens the installed-apps key and sets its nine values for the
// launcher at `launcher`; values already set stay when a later one fails.
Status writeUninstallEntry(const std::string& launcher);

// Deletes the installed-apps key. A missing key is an error carrying the
// system's not-found code (IsNotExist recognises it).
Status deleteUninstallEntry();

}  // namespace kelvo::svc
