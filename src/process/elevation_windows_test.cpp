#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "process/elevation.h"
#include "setup/install.h"
#include "setup/install_files.h"
#include "support/os_probe.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

// Wine's shell starts a "runas" request at once, as an administrator
// already; the started program says what it got through its echo file. Its
// working folder is the system folder, not the (user's) folder it lies in.
TEST(StartElevated, StartsTheProgramInTheSystemFolder) {
  testutil::TempDir tmp;
  const std::string echo = tmp.Join("echo.json");
  const std::string program = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
  testutil::ScopedEnv echoFile("FAKE_GATEWAY_ECHO_FILE", echo);

  Status st = StartElevated(program, "install --wizard \"a b\"");
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::TryReadFile(echo).value_or("").ends_with("\n"); }, 20s));
  const auto line = nlohmann::json::parse(testutil::ReadFileOrFail(echo));
  EXPECT_EQ(line["args"], nlohmann::json({"install", "--wizard", "a b"}));
  auto system = svc::systemDir({});
  ASSERT_TRUE(system.has_value()) << system.error().message();
  EXPECT_TRUE(svc::samePath(line["dir"].get<std::string>(), *system)) << line["dir"];
  const int pid = line["pid"].get<int>();
  EXPECT_TRUE(testutil::WaitUntil([&] { return !testutil::ProcessAlive(pid); }, 20s)) << "it ends by itself";
}

TEST(StartElevated, AMissingProgramIsAnError) {
  testutil::TempDir tmp;
  const std::string missing = tmp.Join("não-existe.exe");
  Status st = StartElevated(missing, "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsNotExist(st.error())) << st.error().message();
  EXPECT_NE(st.error().message().find(missing), std::string::npos) << st.error().message();
}

}  // namespace
}  // namespace kelvo::platform
