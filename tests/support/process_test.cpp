#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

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
  EXPECT_NONFATAL_FAILURE(f = RunToEnd(stays, 300ms), "\"--supervised\"");
  EXPECT_FALSE(f.code);
}

}  // namespace
}  // namespace kelvo::testutil
