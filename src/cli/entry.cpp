#include "cli/entry.h"

#include "cli/commands.h"
#include "net/http_transport.h"
#include "platform/console.h"
#include "platform/library_search.h"
#include "trust/keys.h"

namespace kelvo::launcher {

int ProcessMain(int argc, char** argv) {
  // Before anything can load a library: a DLL planted beside a downloaded
  // launcher must never be loaded, least of all once it runs elevated.
  if (auto st = platform::RestrictLibrarySearch(); !st) {
    platform::WriteStderr("erro: " + st.error().message() + "\n");
    return 1;
  }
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
