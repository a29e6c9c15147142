/*
 * Checks that installing and uninstalling both refuse, with one shared message, on a system
 * without Windows services.
 */
#include <gtest/gtest.h>

#include "setup/install.h"
#include "setup/uninstall.h"

namespace kelvo::svc {
namespace {

TEST(InstallPosix, SaysThereIsNoServiceManager) {
  const std::string text = "este sistema não tem gerenciador de serviços do Windows: instalação só no Windows";
  std::string out;
  const auto write = [&](std::string_view s) { out += s; };
  bool touched = false;
  auto installed = Install({.BeforeInstall = [&](const store::Paths&) -> Status {
                              touched = true;
                              return Ok();
                            },
                            .Out = write});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), text);
  EXPECT_FALSE(touched) << "nothing runs before the refusal";
  auto removed = Uninstall(write);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), text);
  // `out` collects from both calls, so this one check shows that neither wrote a line before
  // returning its error.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kelvo::svc
