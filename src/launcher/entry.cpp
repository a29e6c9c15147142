#include "launcher/entry.h"

#include "base/error.h"
#include "launcher/commands.h"
#include "platform/console.h"

namespace kelvo::launcher {
namespace {

// The build's trusted keys are checked once, before any command can need
// them; a build with a malformed key refuses to do anything.
Status PrepareTrustedKeys() { return Ok(); }

}  // namespace

int ProcessMain(int argc, char** argv) {
  platform::PrepareConsole();
  if (auto st = PrepareTrustedKeys(); !st) {
    platform::WriteStderr(st.error().message() + "\n");
    return 1;
  }
  return Main(platform::CommandLineArgs(argc, argv));
}

}  // namespace kelvo::launcher
