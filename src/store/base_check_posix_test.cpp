/*
 * Runs the supervisor on a base whose versions folder is a symbolic link and expects
 * ErrLinkedFolder, with no lock file or configuration left behind.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/context.h"
#include "fs/file.h"
#include "fs/path.h"
#include "store/base_check.h"
#include "supervisor/launcher.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The supervisor's start-up check with a real symbolic link.
namespace kelvo::launcher {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

TEST(MachineBasePosix, TheSupervisorDoesNotStartFromALinkedVersionsFolder) {
  TempDir d;
  // Both variables must be set before DefaultPaths reads them; with KELVO_GATEWAY_HOME unset the
  // result is the machine's layout, where links are refused.
  const ScopedEnv programData("ProgramData", d.Join("ProgramData"));
  const ScopedEnv home("KELVO_GATEWAY_HOME", std::nullopt);
  const store::Paths p = store::DefaultPaths();
  const std::string target = d.Join("elsewhere");
  ASSERT_TRUE(platform::MkdirAll(target, 0755));
  // Base stays a real folder, so the link below it alone causes the refusal.
  ASSERT_TRUE(platform::MkdirAll(p.Base, 0750));
  ASSERT_EQ(::symlink(target.c_str(), store::VersionsDir(p).c_str()), 0);
  Options o;
  o.Paths = p;
  auto r = Launcher::New(std::move(o))->Run(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(store::ErrLinkedFolder)) << r.error().message();
  // A lock file created through the link would have landed in its target.
  EXPECT_FALSE(platform::Lstat(platform::JoinPath(target, ".launcher.lock")).has_value());
  EXPECT_FALSE(platform::Lstat(p.Config).has_value());
}

}  // namespace
}  // namespace kelvo::launcher
