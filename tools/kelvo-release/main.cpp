/*
 * Restricts library loading, sets up the console, runs the tool and returns its code, writing the
 * collected output only after the run, while live lines and progress go out at once.
 */
#include "cli.h"
#include "platform/console.h"
#include "platform/library_search.h"

int main(int argc, char** argv) {
  // Before anything can load a library, as in the launcher.
  if (auto st = kelvo::platform::RestrictLibrarySearch(); !st) {
    kelvo::platform::WriteStderr("erro: " + st.error().message() + "\n");
    return 1;
  }
  kelvo::platform::PrepareConsole();
  kelvo::release::ToolOutput io;
  io.live = [](std::string_view line) { kelvo::platform::WriteStdout(line); };
  // Keeps progress text out of redirected error output.
  if (kelvo::platform::StderrIsTerminal()) {
    io.progress = [](std::string_view text) { kelvo::platform::WriteStderr(text); };
  }
  const int code = kelvo::release::RunTool(kelvo::platform::CommandLineArgs(argc, argv), &io);
  kelvo::platform::WriteStdout(io.out);
  kelvo::platform::WriteStderr(io.err);
  return code;
}
