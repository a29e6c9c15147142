#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/os_probe.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// A child that fails to start, or that gives no exit code, fails the test
// with what was run and why: a rare failure under load then explains itself.
TEST(TestProcess, ACommandThatCannotStartSaysWhatAndWhy) {
  TempDir tmp;
  const std::string missing = tmp.Join("nao-existe");
  Finished f;
  EXPECT_NONFATAL_FAILURE(f = RunToEnd({.program = missing, .args = {"um argumento"}}),
                          "could not start " + missing + " \"um argumento\"");
  EXPECT_FALSE(f.code);
  EXPECT_NE(f.err.find(missing), std::string::npos) << f.err;
}

TEST(TestProcess, AChildWithoutExitCodeIsNamedWithItsOutput) {
  TempDir tmp;
  const LaunchOptions stays{.program = BuiltProgram("fake-gateway/kelvo-gateway"),
                            .args = {"run", "--supervised"},
                            .env = EnvWith({{"KELVO_GATEWAY_HOME", tmp.path()},
                                            {"FAKE_GATEWAY_IGNORE_EOF", "1"},
                                            {"FAKE_GATEWAY_STDERR", "ainda aqui\n"}})};
  Finished f;
  // Not "could not start": the failure says the child ran and gave no code.
  EXPECT_NONFATAL_FAILURE(f = RunToEnd(stays, 300ms),
                          "no exit code within 300 ms from " + stays.program + " \"run\" \"--supervised\"");
  EXPECT_FALSE(f.code);
}

// A child that ends while a process it started still holds its error pipe:
// the code is there, and the result says that the output may end early.
TEST(TestProcess, OutputHeldByAGrandchildIsMarkedCutOff) {
  for (const bool grandchild : {true, false}) {
    SCOPED_TRACE(grandchild ? "a grandchild holds the pipe" : "nobody holds the pipe");
    TempDir tmp;
    const std::string pidFile = tmp.Join("neto.pid");
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"FAKE_GATEWAY_STDERR", "antes\n"}};
    if (grandchild) {
      env.push_back({"FAKE_GATEWAY_GRANDCHILD_PID_FILE", pidFile});
      env.push_back({"FAKE_GATEWAY_GRANDCHILD_STDERR", "1"});
    }
    const Finished f = RunToEnd(
        {.program = BuiltProgram("fake-gateway/kelvo-gateway"), .args = {"run", "--supervised"}, .env = EnvWith(env)});
    if (const std::string pid = TryReadFile(pidFile).value_or(""); !pid.empty()) KillProcess(std::stoi(pid));
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.outputCut, grandchild);
    EXPECT_EQ(f.err, "antes\n");
  }
}

}  // namespace
}  // namespace kelvo::testutil
