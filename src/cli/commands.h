#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command_io.h"
#include "gateway/verified_gateway.h"
#include "store/paths.h"

namespace kelvo::launcher {


// What `Main` dispatches to. The process uses the real handlers; tests swap
// single entries to see which one a command line reaches.
struct Handlers {
  std::function<int(const store::Paths&)> noArgs;
  std::function<int(const Args& rest, const store::Paths&)> cmdInstall;
  std::function<int(const Args& rest, const store::Paths&)> cmdUninstall;
  std::function<int(const Args& rest, const store::Paths&)> cmdStatus;
  std::function<int(const store::Paths&)> cmdUpdate;
  std::function<int(const store::Paths&)> cmdVersion;
  std::function<int(const store::Paths&)> runService;
  // Service control action "start", "stop" or "restart".
  std::function<Status(const std::string& action)> control;
  std::function<Result<VerifiedGateway>(const std::string& platform, const store::Paths&)> currentGateway;
  std::function<int(const Args& args, const Args& extraEnv, const store::Paths&)> forward;
  // forward to a gateway that currentGateway has already found.
  std::function<int(VerifiedGateway gateway, const Args& args, const Args& extraEnv)> forwardTo;
  std::function<void(std::string_view)> writeStdout;
  std::function<void(std::string_view)> writeStderr;
};

// Runs the command line `args` (the arguments after the program name) and
// returns the process exit code. The layout comes from DefaultPaths().
int Main(const Args& args);
int Main(const Args& args, const Handlers& handlers);

}  // namespace kelvo::launcher
