#pragma once

#include <string>

#include "base/error.h"

namespace kelvo::config {

// The layout every launcher process shares. Paths are UTF-8.
struct Paths {
  std::string Base;
  std::string Config;
  std::string Logs;
  std::string Data;
  std::string Vesk;
};

// The layout under KELVO_GATEWAY_HOME, or under %ProgramData%\KelvoGateway.
Paths DefaultPaths();
// The layout under a given base folder; Base keeps the text unchanged.
Paths PathsAt(const std::string& base);
// Creates Base, Config, Logs, Data and Vesk (skipping empty ones) with their
// parents; stops at the first failure.
Status EnsureDirs(const Paths& p);

std::string VersionsDir(const Paths& p);
std::string LauncherStatusFile(const Paths& p);
std::string UpdateRequestFile(const Paths& p);
std::string UIAddrFile(const Paths& p);

}  // namespace kelvo::config
