#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gateway/verified_gateway.h"
#include "store/launcher_status.h"
#include "store/paths.h"

// What every command is handed: its words, and the world it reaches
// beyond its own logic.
namespace kelvo::launcher {

// The words of a command line.
using Args = std::vector<std::string>;

// What the status, update and version commands reach beyond their own
// logic. DefaultCommandIO() gives the real ones; tests replace entries.
struct CommandIO {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // The service's state in a word or two ("em execução", "parado", ...).
  std::function<std::string()> serviceState;
  std::function<Result<std::optional<store::LauncherStatus>>(const store::Paths&)> readStatus;
  std::function<Status(const store::Paths&)> requestUpdate;
  std::function<Result<VerifiedGateway>(const std::string& platform, const store::Paths&)> currentGateway;
  std::function<int(const Args& args, const Args& extraEnv, const store::Paths&)> forward;
  // forward to a gateway that currentGateway has already found.
  std::function<int(VerifiedGateway gateway, const Args& args, const Args& extraEnv)> forwardTo;
};

CommandIO DefaultCommandIO();

}  // namespace kelvo::launcher
