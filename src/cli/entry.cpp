#include "cli/entry.h"

#include "cli/commands.h"
#include "net/http_transport.h"
#include "platform/console.h"
#include "trust/keys.h"

namespace kelvo::launcher {

int ProcessMain(int argc, char** argv) {
  platform::PrepareConsole();
  update::InitHttpStack();
  // A build whose trusted keys are malformed must not run any command.
  if (auto st = update::InitTrustedKeys(); !st) {
    platform::WriteStderr(st.error().message() + "\n");
    return 1;
  }
  return Main(platform::CommandLineArgs(argc, argv));
}

}  // namespace kelvo::launcher
