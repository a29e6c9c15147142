#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "config/paths.h"

namespace kelvo::launcher {

// No version of the gateway is current in the supervisor state.
extern const Error ErrNoGateway;  // "nenhuma versão do gateway instalada"

// The path of the gateway executable to run for `platform` under `paths`, or
// an error (ErrNoGateway when nothing is installed).
Result<std::string> currentGateway(const std::string& platform, const config::Paths& paths);

// Runs the installed gateway with `args` (command word included) and the
// launcher's environment plus `extraEnv` ("NAME=value"); returns the exit code
// the launcher should end with.
int forward(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const config::Paths& paths);

}  // namespace kelvo::launcher
