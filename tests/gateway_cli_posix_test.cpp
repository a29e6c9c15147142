// Interrupts while the launcher runs a forwarded gateway, natively: a
// terminal's Ctrl+C reaches every process of the foreground group, so the
// launcher must outlive it and hand back how the gateway ended.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/build_info.h"
#include "fs/file.h"
#include "fs/path.h"
#include "launcher/installed_version.h"
#include "release/manifest.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// The launcher's children, as the kernel lists them.
std::vector<int> Children(int pid) {
  std::vector<int> kids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int kid = 0; in >> kid;) kids.push_back(kid);
  }
  return kids;
}

class GatewayInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = InstallVersion(paths_, BuiltTestKeySigner(), build::kPlatformKey, "1.2.3",
                                           ReadFileOrFail(BuiltProgram("fake-gateway/kelvo-gateway")));
    ASSERT_EQ(::chmod(platform::JoinPath(dir, update::GatewayBinary(build::kPlatformKey)).c_str(), 0755), 0);
    // The fake gateway opens its echo file first: a FIFO holds it there
    // until the test reads.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  // Starts `launcher db` and waits until its gateway blocks on the FIFO.
  std::unique_ptr<Process> StartHeld(const std::string& exitCode) {
    auto p = Process::Start({.program = BuiltProgram("kelvo-gateway-launcher"),
                             .args = {"db"},
                             .env = EnvWith({{"KELVO_GATEWAY_HOME", paths_.Base},
                                             {"FAKE_GATEWAY_ECHO_FILE", fifo_},
                                             {"FAKE_GATEWAY_EXIT_CODE", exitCode}}),
                             .dir = tmp_.path()});
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return nullptr;
    EXPECT_TRUE(WaitUntil([&] { return !Children((*p)->Pid()).empty(); })) << (*p)->Stderr();
    return std::move(*p);
  }

  TempDir tmp_;
  const store::Paths paths_ = store::PathsAt(tmp_.Join("base"));
  const std::string fifo_ = tmp_.Join("eco.fifo");
};

TEST_F(GatewayInterrupt, TheLauncherOutlivesCtrlCAndReturnsTheGatewaysCode) {
  auto p = StartHeld("7");
  ASSERT_TRUE(p) << "the launcher did not start: see the failure above";
  ASSERT_EQ(::kill(p->Pid(), SIGINT), 0);
  // Let the gateway go on: it writes its line and ends with 7.
  // Read to the end, so the gateway never writes into a closed pipe.
  std::ifstream in(fifo_);
  const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(line.find("\"db\""), std::string::npos) << line;
  EXPECT_EQ(p->Wait(60s), 7) << p->Stderr();
}

TEST_F(GatewayInterrupt, AGatewayEndedByASignalGives128PlusIt) {
  auto p = StartHeld("0");
  ASSERT_TRUE(p) << "the launcher did not start: see the failure above";
  const std::vector<int> kids = Children(p->Pid());
  ASSERT_EQ(kids.size(), 1u);
  ASSERT_EQ(::kill(kids[0], SIGTERM), 0);
  EXPECT_EQ(p->Wait(60s), 128 + SIGTERM) << p->Stderr();
}

}  // namespace
}  // namespace kelvo::testutil
