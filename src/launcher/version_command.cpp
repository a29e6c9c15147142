/*
 * Prints the launcher's version, then the gateway's version and channel when a saved state names a
 * current one.
 */
#include "base/build_info.h"
#include "base/format.h"
#include "base/strings.h"
#include "launcher/state.h"
#include "launcher/status_command.h"
#include "platform/env.h"

namespace kelvo::launcher {
int cmdVersion(const config::Paths& paths, const CommandIO& io) {
  io.out(Sprintf("kelvo-gateway-launcher %s\n", build::kLauncherVersion));
  Result<State> st = LoadState(config::VersionsDir(paths));
  // Without a usable state the launcher line is already out, so the command still succeeds.
  if (!st || st->Current.empty()) return 0;
  const std::string channel =
      FirstNonBlank({platform::GetEnv("KELVO_GATEWAY_CHANNEL").value_or(""), st->Channel, "stable"});
  io.out(Sprintf("gateway %s (canal %s)\n", st->Current, channel));
  return 0;
}

}  // namespace kelvo::launcher
