#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "setup/install.h"

namespace kelvo::svc {

// "<ProgramData>\Microsoft\Windows\Start Menu\Programs\Kelvo Gateway.lnk"
// in hooks.ProgramData, or in the machine's ProgramData folder
// (platform::ProgramDataFolder: the known folder on Windows).
std::string startMenuShortcutPath(const Hooks& hooks = {});

// A single-quoted PowerShell literal: every single quote, plain or
// typographic, doubled.
std::string psQuote(std::string_view value);

// Has PowerShell write the Start-menu shortcut, then sets its
// run-as-administrator bit. Returns the shortcut's path; a file not in the
// Shell Link format is left as written and reported as
// "atalho criado em formato inesperado".
Result<std::string> createStartMenuShortcut(const std::string& launcher, const Hooks& hooks = {});

}  // namespace kelvo::svc
