#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/tree.h"

namespace kelvo::store {

// The layout every launcher process shares. Paths are UTF-8.
struct Paths {
  std::string Base;
  std::string Config;
  std::string Logs;
  std::string Data;
  std::string Vesk;
};

// The layout under KELVO_GATEWAY_HOME, or else the machine's (MachinePaths).
Paths DefaultPaths();
// The machine's layout, under "KelvoGateway" in the machine's ProgramData
// folder (platform::ProgramDataFolder: the known folder on Windows), the
// same for the service and for every command.
Paths MachinePaths();
// KELVO_GATEWAY_HOME when it is set and not empty: the operator's own base
// folder, which only a console `run` uses.
std::optional<std::string> HomeOverride();
// The layout under a given base folder; Base keeps the text unchanged.
Paths PathsAt(const std::string& base);
// Creates Base, Config, Logs, Data and Vesk (skipping empty ones) with their
// parents; stops at the first failure.
Status EnsureDirs(const Paths& p);

// The layout of the machine: KELVO_GATEWAY_HOME is unset or empty and Base
// is MachinePaths' Base, which any local user could have made
// before the installation did. A base named by KELVO_GATEWAY_HOME is the
// operator's choice and false here.
bool IsMachineLayout(const Paths& p);

// A folder that must be a real folder is a link (junction, symbolic link or
// mount point). Found by identity through any wrapping.
extern const Error ErrLinkedFolder;

// Each of `folders` (in order, each inside the one before or beside it)
// that exists is a real folder and not a link, as the entry itself shows
// (the last element is never followed): otherwise "a pasta <folder> é um
// link (...)" wrapping ErrLinkedFolder. `hooks` lets tests show a link where
// the file system cannot.
Status CheckRealFolders(const std::vector<std::string>& folders, const platform::TreeHooks* hooks = nullptr);

std::string VersionsDir(const Paths& p);
std::string LauncherStatusFile(const Paths& p);
std::string UpdateRequestFile(const Paths& p);
std::string UIAddrFile(const Paths& p);

}  // namespace kelvo::store
