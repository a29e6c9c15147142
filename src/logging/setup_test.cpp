/*
 * Runs SetupFile against temporary folders and checks where the records end up: in the file alone
 * for a service, in the file and on standard error for a console, and on standard error alone when
 * the folder cannot be made. The tests replace the process-wide default logger, so the fixture
 * saves and restores it. Standard error is captured around the log calls, and the closer is called
 * before a log is read back.
 */
#include "logging/setup.h"

#include <gtest/gtest.h>

#include "fs/path.h"
#include "logging/logger.h"
#include "support/temp_dir.h"

namespace kelvo::logging {
namespace {

using testutil::ReadFileOrFail;

// Puts the process's default logger back after each test.
class SetupFileTest : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, so the logger writing inside that folder is replaced first.
  ~SetupFileTest() override { SetDefault(saved_); }
  std::shared_ptr<Logger> saved_ = Default();
  testutil::TempDir dir_;
};

TEST_F(SetupFileTest, ServiceWritesToTheFileOnlyAndHonoursDebug) {
  for (bool debug : {false, true}) {
    // A folder per pass keeps the first pass's records out of the file the second pass reads.
    const std::string logs = dir_.Join(debug ? "com-debug/Logs" : "sem-debug/Logs");
    auto closer = SetupFile(logs, "launcher.log", false, debug);
    ASSERT_TRUE(closer.has_value()) << closer.error().message();
    testing::internal::CaptureStderr();
    Debug("detalhe", {{"n", 1}});
    Info("lançador iniciado", {{"versao", "1.0.0"}});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE((*closer)->Close());
    const std::string text = ReadFileOrFail(platform::JoinPath(logs, "launcher.log"));
    EXPECT_NE(text.find(" level=INFO msg=\"lançador iniciado\" versao=1.0.0\n"), std::string::npos);
    // Checks both ways: the debug record must be present when debug is true and absent when it is
    // false.
    EXPECT_EQ(text.find("msg=detalhe n=1") != std::string::npos, debug);
    EXPECT_EQ(err, "") << "a service has no console";
  }
}

TEST_F(SetupFileTest, ConsoleWritesToTheFileAndStandardError) {
  const std::string logs = dir_.Join("Logs");
  auto closer = SetupFile(logs, "launcher.log", true, false);
  ASSERT_TRUE(closer.has_value()) << closer.error().message();
  testing::internal::CaptureStderr();
  Warn("aviso", {{"versao", "1.2.3"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE((*closer)->Close());
  const std::string text = ReadFileOrFail(platform::JoinPath(logs, "launcher.log"));
  EXPECT_NE(text.find(" level=WARN msg=aviso versao=1.2.3\n"), std::string::npos);
  EXPECT_EQ(err, text);
}

TEST_F(SetupFileTest, UnusableFolderIsFatalForTheServiceOnly) {
  // A file where the Logs folder should be.
  const std::string logs = dir_.Join("Logs");
  testutil::WriteFileOrFail(logs, "não é pasta");

  auto service = SetupFile(logs, "launcher.log", false, false);
  EXPECT_FALSE(service.has_value());

  auto console = SetupFile(logs, "launcher.log", true, false);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  testing::internal::CaptureStderr();
  Info("só no terminal");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE((*console)->Close());
  EXPECT_NE(err.find(" level=INFO msg=\"só no terminal\"\n"), std::string::npos);
  // The failed attempts must leave the file that stands in the folder's place untouched.
  EXPECT_EQ(ReadFileOrFail(logs), "não é pasta");
}

}  // namespace
}  // namespace kelvo::logging
