/*
 * Runs both commands through one table of function pointers, catching their output in strings.
 * Exit code 1 instead of 2 shows that the words passed the option checks and the refusal came from
 * the installation step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/command_io.h"
#include "cli/install_command.h"
#include "cli/uninstall_command.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// Without the Windows service manager, options that pass the checks end in
// a plain refusal: nothing is pretended, nothing is changed.
TEST(InstallCommandsPosix, SayThereIsNoServiceManager) {
  const testutil::TempDir dir;
  // Only the name of a folder that does not exist yet, so the last check can tell whether a
  // command created it.
  const store::Paths paths = store::PathsAt(dir.Join("base"));
  const std::string refusal =
      "erro: este sistema não tem gerenciador de serviços do Windows: instalação só no Windows\n";
  struct Case {
    int (*command)(const Args&, const store::Paths&, const CommandIO&);
    Args args;
  };
  // "--channel=" is an empty value, which skips the channel check. The last row shows that
  // cmdUninstall does not refuse leftover words.
  const Case cases[] = {
      {cmdInstall, {}},
      {cmdInstall, {"--channel=", "--update-url", "https://updates.example/gw", "--force"}},
      {cmdUninstall, {}},
      {cmdUninstall, {"--pause=false", "extra", "words"}},
  };
  for (const Case& c : cases) {
    std::string out, err;
    CommandIO io;
    io.out = [&](std::string_view s) { out += s; };
    io.err = [&](std::string_view s) { err += s; };
    EXPECT_EQ(c.command(c.args, paths, io), 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err, refusal);
    EXPECT_EQ(out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(paths.Base)) << "nothing is created on the way";
}

}  // namespace
}  // namespace kelvo::launcher
