/*
 * Supplies the CommandIO that acts on the real process, joining console output, service state, the
 * status file and gateway forwarding.
 */
#include "cli/command_io.h"

#include "gateway/forward.h"
#include "platform/console.h"
#include "store/status_file.h"
#include "svc/svc.h"

namespace kelvo::launcher {

CommandIO DefaultCommandIO() {
  // Designated initializers have to follow the order in which the struct declares its fields.
  return CommandIO{
      .out = platform::WriteStdout,
      .err = platform::WriteStderr,
      .serviceState = [] { return svc::StateWord(); },
      .readStatus = store::ReadLauncherStatus,
      .requestUpdate = store::RequestUpdateCheck,
      .currentGateway = [](const std::string& platform, const store::Paths& p) { return currentGateway(platform, p); },
      .forward = forward,
      .forwardTo = forwardTo,
  };
}
}  // namespace kelvo::launcher
