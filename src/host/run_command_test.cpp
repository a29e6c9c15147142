#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "store/lock.h"
#include "store/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"

// The launcher executable's `run` in a console, as a user types it.
namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(platform::ToFsPath(exe_))) GTEST_SKIP() << "launcher not built: " << exe_;
  }

  testutil::LaunchOptions RunIn(const std::string& base) const {
    return testutil::LaunchOptions{
        .program = exe_,
        .args = {"run"},
        // A closed loopback port: the supervisor's checks never leave the machine.
        .env = testutil::EnvWith({{"KELVO_GATEWAY_HOME", base},
                                  {"KELVO_GATEWAY_UPDATE_URL", "http://127.0.0.1:1"},
                                  {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                                  {"KELVO_GATEWAY_DEBUG", std::nullopt},
                                  {"KELVO_GATEWAY_LAUNCHER_TICK", std::nullopt}}),
    };
  }

  std::string exe_ = testutil::BuiltProgram("kelvo-gateway-launcher");
  testutil::TempDir dir_;
};

TEST_F(RunCommandTest, RunsUntilInterruptedAndLogsToFileAndStandardError) {
  const store::Paths paths = store::PathsAt(dir_.Join("base"));
  const std::string log = platform::JoinPath(paths.Logs, "launcher.log");
  auto p = testutil::Process::Start(RunIn(paths.Base));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::TryReadFile(log).value_or("").find("msg=\"lançador iniciado\"") != std::string::npos; }))
      << "stderr: " << (*p)->Stderr();

  auto other = lockInstance(store::VersionsDir(paths));
  EXPECT_FALSE(other.has_value()) << "the running supervisor holds the instance lock";
  other = {};

  if (auto sent = (*p)->Interrupt(); !sent) {
    // Some consoles (Wine's without a terminal) cannot deliver Ctrl+Break.
    (*p)->Kill();
    GTEST_SKIP() << "cannot interrupt the child here: " << sent.error().message();
  }
  const auto code = (*p)->Wait(30s);
  ASSERT_TRUE(code.has_value()) << code.error().message() << "; stderr: " << (*p)->Stderr();
  EXPECT_EQ(*code, 0) << (*p)->Stderr();
  const std::string text = testutil::TryReadFile(log).value_or("");
  EXPECT_NE(text.find("msg=\"lançador parado\""), std::string::npos) << text;
  EXPECT_EQ((*p)->Stderr(), text) << "a console run shows every record on standard error too";
}

// Stops `run` again and again, each time at another point of its life: as the
// supervisor comes up, while the first check is under way and after it
// failed. Every stop must end cleanly: exit 0, no sanitizer
// report, no hang. Libraries that keep per-thread state (TLS under the HTTP
// client) once made this fail now and then when a thread outlived main.
TEST_F(RunCommandTest, StopsCleanlyWhereverTheInterruptArrives) {
  const store::Paths paths = store::PathsAt(dir_.Join("base"));
  const std::string log = platform::JoinPath(paths.Logs, "launcher.log");
  struct Moment {
    const char* name;
    const char* logged;  // the interrupt follows this record's appearance
  };
  const Moment moments[] = {
      {"supervisor iniciado", "msg=\"lançador iniciado\""},
      {"verificação em curso", "msg=\"verificando atualização\""},
      {"verificação falhou", "msg=\"verificação de atualização"},
  };
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& m : moments) {
      SCOPED_TRACE(Sprintf("rodada %d, %s", round, m.name));
      std::filesystem::remove_all(platform::ToFsPath(paths.Logs));
      auto p = testutil::Process::Start(RunIn(paths.Base));
      ASSERT_TRUE(p.has_value()) << p.error().message();
      // The console handler is in place before the supervisor logs: an
      // earlier interrupt would end the process by the signal's default action.
      ASSERT_TRUE(testutil::WaitUntil([&] {
        const std::string text = testutil::TryReadFile(log).value_or("");
        return text.find(m.logged) != std::string::npos;
      })) << "stderr: " << (*p)->Stderr();
      if (auto sent = (*p)->Interrupt(); !sent) {
        (*p)->Kill();
        GTEST_SKIP() << "cannot interrupt the child here: " << sent.error().message();
      }
      const auto code = (*p)->Wait(60s);
      ASSERT_TRUE(code.has_value()) << "run did not end after the interrupt (" << code.error().message()
                                    << "); stderr: " << (*p)->Stderr();
      EXPECT_EQ(*code, 0) << (*p)->Stderr();
      EXPECT_EQ((*p)->Stderr().find("Sanitizer"), std::string::npos) << (*p)->Stderr();
      EXPECT_NE(testutil::TryReadFile(log).value_or("").find("msg=\"lançador parado\""), std::string::npos);
      if (HasFailure()) return;
    }
  }
}

TEST_F(RunCommandTest, RefusesWhileAnotherLauncherHoldsTheLock) {
  const store::Paths paths = store::PathsAt(dir_.Join("base"));
  ASSERT_TRUE(store::EnsureDirs(paths));
  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(paths), 0750));
  auto held = lockInstance(store::VersionsDir(paths));
  ASSERT_TRUE(held.has_value());

  const auto r = testutil::RunToEnd(RunIn(paths.Base), 30s);
  ASSERT_TRUE(r.code.has_value());
  EXPECT_EQ(*r.code, 1);
  EXPECT_EQ(r.err, Sprintf("Outro lançador já está rodando com a pasta %s (serviço: não instalado). Use "
                           "\"kelvo-gateway-launcher status\".\n",
                           paths.Base));
  EXPECT_FALSE(std::filesystem::exists(platform::ToFsPath(platform::JoinPath(paths.Logs, "launcher.log"))))
      << "the probe comes before the log";
}

TEST_F(RunCommandTest, ReportsFoldersThatCannotBeCreated) {
  const std::string base = dir_.Join("base");
  testutil::WriteFileOrFail(base, "um arquivo no lugar da pasta");
  const auto r = testutil::RunToEnd(RunIn(base), 30s);
  ASSERT_TRUE(r.code.has_value());
  EXPECT_EQ(*r.code, 1);
  EXPECT_TRUE(r.err.starts_with("erro ao criar as pastas em " + base + ": ")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

}  // namespace
}  // namespace kelvo::launcher
