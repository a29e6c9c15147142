/*
 * Runs the fake gateway with chosen exit codes and checks how exitDescription prints them on both
 * sides of the switch from decimal to hexadecimal.
 */
#include <gtest/gtest.h>

#include "fs/path.h"
#include "supervisor/child.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

// Windows exit codes are 32 bits: from 65536 on they read as NTSTATUS values.
TEST(Child, WideExitCodesInHexadecimal) {
  struct Case {
    std::string code, text;
  };
  // 65535 is the last decimal value and 65536 the first hexadecimal one. 4294967295 has all 32
  // bits set and must not come out as a negative number.
  const Case cases[] = {{"65535", "exit status 65535"},
                        {"65536", "exit status 0x10000"},
                        {"3221225477", "exit status 0xc0000005"},
                        {"4294967295", "exit status 0xffffffff"}};
  testutil::TempDir base;
  const std::string dir = platform::DirName(testutil::BuiltProgram("fake-gateway/kelvo-gateway"));
  auto log = logging::Default();
  for (const Case& c : cases) {
    ChildSettings settings{.Platform = "windows-amd64",
                           .Base = base.path(),
                           .LauncherVersion = "1.0.0",
                           .ExtraEnv = {"FAKE_GATEWAY_EXIT_CODE=" + c.code, "FAKE_GATEWAY_EXIT_AFTER_MS=1"}};
    auto ch = child::spawn("1.0.0", dir, settings, *log);
    ASSERT_TRUE(ch) << ch.error().message();
    if (!(*ch)->waitDone(60s)) {
      (*ch)->kill();
      // FAIL returns from the test at once, so the kill has to come before it.
      FAIL() << "o gateway não terminou";
    }
    EXPECT_EQ((*ch)->exitDescription(), c.text);
  }
}

}  // namespace
}  // namespace kelvo::launcher
