#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/build_info.h"
#include "fs/file.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "gateway/run_gateway.h"
#include "launcher/installed_version.h"
#include "release/manifest.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

using testutil::WriteFileOrFail;

// What POSIX can promise here: the gateway verified in place is started
// from the descriptor it was hashed through, so pointing its name at another
// program between the check and the start changes nothing. (An in-place
// rewrite of the same file by its owner is not caught on POSIX; Windows
// refuses it through the open handle's sharing.)
TEST(ForwardPosix, TheVerifiedGatewayRunsEvenWhenItsNameIsSwappedBeforeTheStart) {
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  testutil::TestSigner signer;
  const std::string platformKey = build::kPlatformKey;
  const std::string gateway = testutil::ReadFileOrFail(testutil::BuiltProgram("fake-gateway/kelvo-gateway"));
  const std::string folder = testutil::InstallVersion(paths, signer, platformKey, "1.2.3", gateway);
  const std::string exe = platform::JoinPath(folder, update::GatewayBinary(platformKey));
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);

  Result<VerifiedGateway> g =
      currentGatewayWithKeys(platformKey, paths, signer.Keys(), {.Privileged = [] { return false; }});
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_NE(g->image(), nullptr) << "verified in place and kept open";

  const std::string other = tmp.Join("outro");
  WriteFileOrFail(other, "#!/bin/sh\nexit 42\n");
  ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
  ASSERT_TRUE(platform::RenameReplace(other, exe));

  EXPECT_EQ(forwardTo(std::move(*g), {"qualquer"}, {"FAKE_GATEWAY_EXIT_CODE=7"}), 7) << "the verified gateway ran";
  EXPECT_EQ(runGateway(VerifiedGateway(exe), {"qualquer"}, {}), 42) << "by its name alone, the other program runs";
}

}  // namespace
}  // namespace kelvo::launcher
