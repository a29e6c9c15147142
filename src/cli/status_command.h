#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/commands.h"
#include "store/launcher_status.h"
#include "store/paths.h"

namespace kelvo::launcher {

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

// `status` with the words after it: the service and update block, then the
// gateway's own status. With "--json" or "-json" among the words only the
// gateway speaks; any other word is refused with 2.
int cmdStatus(const Args& words, const store::Paths& paths, const CommandIO& io);

// `update`: leaves the request file the running supervisor picks up at its
// next tick. 4 when Data cannot be written for lack of rights, 1 on any
// other failure.
int cmdUpdate(const store::Paths& paths, const CommandIO& io);

// `version` and `--version`: the launcher's version, then the installed
// gateway's with its channel when the state names one. Always 0.
int cmdVersion(const store::Paths& paths, const CommandIO& io);

}  // namespace kelvo::launcher
