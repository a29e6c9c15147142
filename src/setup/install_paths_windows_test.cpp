/*
 * Checks that both paths follow ProgramFiles as it stands when they are asked for.
 */
#include <gtest/gtest.h>

#include "setup/install_paths.h"
#include "support/scoped_env.h"

namespace kelvo::svc {
namespace {

TEST(InstallPaths, FollowProgramFiles) {
  struct Case {
    std::optional<std::string> programFiles;
    std::string dir;
  };
  // A trailing separator in the variable is not doubled by the join, and unset gives the same
  // folder as empty.
  const Case cases[] = {
      {"D:\\Programas", "D:\\Programas\\KelvoGateway"},
      {"C:\\Program Files\\", "C:\\Program Files\\KelvoGateway"},
      {"", "C:\\Program Files\\KelvoGateway"},
      {std::nullopt, "C:\\Program Files\\KelvoGateway"},
  };
  for (const Case& c : cases) {
    const testutil::ScopedEnv env("ProgramFiles", c.programFiles);
    EXPECT_EQ(InstallDir(), c.dir) << c.programFiles.value_or("(unset)");
    EXPECT_EQ(LauncherPath(), c.dir + "\\kelvo-gateway-launcher.exe");
  }
}

}  // namespace
}  // namespace kelvo::svc
