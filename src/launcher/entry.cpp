#include "launcher/entry.h"

#include "platform/console.h"

namespace kelvo::launcher {

int ProcessMain(int argc, char** argv) {
  platform::PrepareConsole();
  const auto args = platform::CommandLineArgs(argc, argv);
  (void)args;
  platform::WriteStdout("Kelvo Gateway — lançador\n");
  return 0;
}

}  // namespace kelvo::launcher
