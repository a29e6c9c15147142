/*
 * Prints the launcher's version before touching the state, so a missing or damaged state costs
 * only the second line and never the exit code.
 */
#include "base/build_info.h"
#include "base/format.h"
#include "cli/command_io.h"
#include "cli/version_command.h"
#include "store/state.h"

namespace kelvo::launcher {

int cmdVersion(const store::Paths& paths, const CommandIO& io) {
  io.out(Sprintf("kelvo-gateway-launcher %s\n", build::kLauncherVersion));
  Result<State> st = LoadState(store::VersionsDir(paths));
  if (!st || st->Current.empty()) return 0;
  // A non-blank KELVO_GATEWAY_CHANNEL takes precedence over the stored channel.
  const std::string channel = chosenChannel("", *st);
  io.out(Sprintf("gateway %s (canal %s)\n", st->Current, channel));
  return 0;
}

}  // namespace kelvo::launcher
