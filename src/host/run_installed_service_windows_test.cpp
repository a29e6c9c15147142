#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "store/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "svc/svc.h"

// The launcher executable's console `run` on the machine's folder while a
// service named KelvoGateway is registered with the real service manager
// (Wine runs every program as an administrator). The stand-in registered
// under that name is never started: a registered service refuses the run
// whatever its state.
namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

class RunWithInstalledService : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& exe : {launcher_, standin_}) {
      if (!std::filesystem::exists(platform::ToFsPath(exe))) GTEST_SKIP() << "not built: " << exe;
    }
    // A run that failed half-way may have left its registration behind.
    (void)service_.Remove();
    ASSERT_TRUE(testutil::WaitUntil([&] { return !service_.Query().has_value(); }, 10s))
        << "a KelvoGateway service is registered on this machine";
    // The machine's folder is the known ProgramData folder, which no
    // variable moves: one left by another test waits beside it.
    if (platform::Lstat(machineBase_)) {
      ASSERT_FALSE(platform::Lstat(saved_)) << saved_;
      ASSERT_TRUE(platform::RenameReplace(machineBase_, saved_));
      moved_ = true;
    }
  }
  void TearDown() override {
    (void)service_.Remove();
    (void)platform::RemoveAll(machineBase_);
    if (moved_) (void)platform::RenameReplace(saved_, machineBase_);
  }

  // `run` with the machine's layout, or with `home` as KELVO_GATEWAY_HOME.
  testutil::LaunchOptions Run(const std::optional<std::string>& home = std::nullopt) const {
    return {.program = launcher_,
            .args = {"run"},
            .env = testutil::EnvWith({{"KELVO_GATEWAY_HOME", home},
                                      // A closed loopback port: no check leaves the machine.
                                      {"KELVO_GATEWAY_UPDATE_URL", "http://127.0.0.1:1"},
                                      {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                                      {"KELVO_GATEWAY_DEBUG", std::nullopt},
                                      {"KELVO_GATEWAY_LAUNCHER_TICK", std::nullopt}})};
  }

  // Starts `launch` and checks that the supervisor came up with its log in
  // `base`, then ends it.
  void ExpectSupervisorStarts(const testutil::LaunchOptions& launch, const std::string& base) {
    const std::string log = platform::JoinPath(store::PathsAt(base).Logs, "launcher.log");
    auto p = testutil::Process::Start(launch);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_TRUE(testutil::WaitUntil([&] {
      return testutil::TryReadFile(log).value_or("").find("msg=\"lançador iniciado\"") != std::string::npos ||
             (*p)->Wait(0ms);
    })) << (*p)->Stderr();
    EXPECT_FALSE((*p)->Wait(0ms)) << "run ended: " << (*p)->Stderr();
    (*p)->Kill();
    EXPECT_TRUE((*p)->Wait(30s));
  }

  const std::string launcher_ = testutil::BuiltProgram("kelvo-gateway-launcher");
  const std::string standin_ = testutil::BuiltProgram("service-standin/service-standin");
  testutil::TempDir dir_;
  const std::string machineBase_ = store::MachinePaths().Base;
  const std::string saved_ = machineBase_ + ".antes-do-teste";
  bool moved_ = false;
  svc::Service service_{svc::Definition{.Name = svc::kServiceName,
                                        .Arguments = {svc::kServiceName, dir_.Join("nunca")},
                                        .Executable = standin_},
                        svc::noop()};
};

TEST_F(RunWithInstalledService, AConsoleRunOnTheMachinesFolderIsRefusedOnlyWhileItIsRegistered) {
  auto registered = service_.Register();
  ASSERT_TRUE(registered.has_value()) << registered.error().message();
  ASSERT_EQ(svc::StateWord(), "parado");

  const testutil::Finished refused = testutil::RunToEnd(Run(), 30s);
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_EQ(refused.err,
            "erro: o serviço KelvoGateway está instalado e roda o gateway da pasta " + machineBase_ +
                ", e um console de administrador não o roda ali (rodaria como administrador o que a conta do serviço "
                "pode alterar): use \"kelvo-gateway-launcher start\" ou \"stop\" para o serviço, ou defina "
                "KELVO_GATEWAY_HOME com uma pasta sua para rodar o lançador neste console\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(platform::Lstat(machineBase_).has_value()) << "nothing created";

  // A folder of the operator's own is not the service's.
  ExpectSupervisorStarts(Run(dir_.Join("casa")), dir_.Join("casa"));
  EXPECT_FALSE(platform::Lstat(machineBase_).has_value());

  ASSERT_TRUE(service_.Remove());
  ASSERT_TRUE(testutil::WaitUntil([] { return svc::StateWord() == "não instalado"; }, 10s)) << svc::StateWord();
  ExpectSupervisorStarts(Run(), machineBase_);
}

}  // namespace
}  // namespace kelvo::launcher
