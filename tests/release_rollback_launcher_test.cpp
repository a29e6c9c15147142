// A running launcher follows a rollback made with the release tool: the
// channel names the earlier version again and the launcher goes back to it.
#include <gtest/gtest.h>

#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "kelvo-release/rollback.h"
#include "launcher/supervisor_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {
namespace {

Instant Day(int day) { return Instant::FromUnix(1767225600 + day * 86400LL); }

class LauncherFollowsRollback : public SupervisorTest {
 protected:
  // Publishes `version` with the tool's own strict checks, the fake gateway
  // as both programs.
  void PublishWithTool(const std::string& version, int day) {
    const std::string program = tmp_.Join("program");
    WriteFileOrFail(program, fakeGateway_);
    release::PublishOptions o;
    o.Site = siteDir_;
    o.Seed = signer_.seed();
    o.KeyID = signer_.id();
    o.Channel = "stable";
    o.Version = version;
    o.Platform = platform_;
    o.Gateway = program;
    o.Vesk = program;
    o.Published = Day(day);
    o.Strict = true;
    Result<release::Published> p = release::Publish(o);
    ASSERT_TRUE(p.has_value()) << p.error().message();
  }
};

TEST_F(LauncherFollowsRollback, TheLauncherGoesBackOnItsNextCheck) {
  if (IsSkipped()) return;
  PublishWithTool("1.0.0", 1);
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();
  PublishWithTool("2.0.0", 2);
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=2.0.0"})) << Log();
  ASSERT_TRUE(WaitUntil([&] { return StateFile().Current == "2.0.0"; })) << Log();

  release::RollbackOptions r;
  r.Site = siteDir_;
  r.Channel = "stable";
  r.To = "1.0.0";
  r.Seed = signer_.seed();
  r.KeyID = signer_.id();
  r.Now = Day(3);
  Result<release::Published> back = release::Rollback(r);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Previous, "2.0.0");

  RequestCheck();
  ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"gateway iniciado\"", "versao=1.0.0"}) == 2; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return StateFile().Current == "1.0.0"; })) << Log();
  const launcher::State st = StateFile();
  EXPECT_EQ(st.LastSeenPublished, Day(3));
  EXPECT_TRUE(!st.Bad || st.Bad->empty()) << "a rollback refuses nothing on the machine";

  // Seen once, the rolled-back release is not installed again.
  RequestCheck();
  ASSERT_TRUE(WaitLog({"já está na versão publicada"})) << Log();
  EXPECT_EQ(CountLog({"msg=\"gateway iniciado\"", "versao=1.0.0"}), 2);
  ASSERT_TRUE(Stop());
}

}  // namespace
}  // namespace kelvo::testutil
