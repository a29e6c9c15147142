#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "platform/sys_error.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// The step of the child's set-up that failed is the one named, so that a
// missing folder is not reported as a program that would not run.
TEST(TestProcessPosix, AStartThatFailsNamesTheStep) {
  TempDir tmp;
  const std::string program = BuiltProgram("fake-gateway/kelvo-gateway");
  struct Case {
    const char* name;
    LaunchOptions launch;
    std::string want;  // the start of the message
  };
  const Case cases[] = {
      {"missing program", {.program = tmp.Join("nao-existe")}, "execve " + tmp.Join("nao-existe") + ": "},
      {"missing folder", {.program = program, .dir = tmp.Join("sem-pasta")},
       "chdir " + tmp.Join("sem-pasta") + " (filho de " + program + "): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Process::Start(c.launch);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().message().starts_with(c.want)) << p.error().message();
    EXPECT_TRUE(platform::IsNotExist(p.error())) << p.error().message();
  }
}

// A wait the system refuses is an error with the system's reason, not a
// made-up exit code.
TEST(TestProcessPosix, AChildReapedElsewhereGivesTheSystemsError) {
  auto p = Process::Start({.program = BuiltProgram("fake-gateway/kelvo-gateway"), .args = {"status"}});
  ASSERT_TRUE(p) << p.error().message();
  int status = 0;
  ASSERT_EQ(::waitpid((*p)->Pid(), &status, 0), (*p)->Pid());
  const Result<int> waited = (*p)->Wait(5s);
  ASSERT_FALSE(waited) << *waited;
  EXPECT_FALSE(waited.error().Is(ErrStillRunning));
  EXPECT_TRUE(waited.error().message().starts_with("waitpid " + std::to_string((*p)->Pid()) + ": "))
      << waited.error().message();
  ASSERT_TRUE(waited.error().FindSysCode());
  EXPECT_EQ(waited.error().FindSysCode()->value, ECHILD);
}

}  // namespace
}  // namespace kelvo::testutil
