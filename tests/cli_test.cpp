// The launcher executable as a user meets it: started as a process with its
// own environment, judged by exit code, output and the files it leaves.
#include <gtest/gtest.h>

#include "base/format.h"
#include "cli/help.h"
#include "fs/file.h"
#include "fs/path.h"
#include "store/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "svc/svc.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

class Cli : public ::testing::Test {
 protected:
  LaunchOptions Launch(std::vector<std::string> args) const {
    return {.program = BuiltProgram("kelvo-gateway-launcher"),
            .args = std::move(args),
            // The update site is a closed loopback port: a supervisor started
            // here never reaches out to the network.
            .env = EnvWith({{"KELVO_GATEWAY_HOME", base_},
                            {"KELVO_GATEWAY_UPDATE_URL", "http://127.0.0.1:1"},
                            {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                            {"KELVO_GATEWAY_DEBUG", std::nullopt}}),
            .dir = tmp_.path()};
  }

  bool LayoutExists() const {
    const store::Paths p = store::PathsAt(base_);
    for (const auto& dir : {p.Base, p.Config, p.Logs, p.Data, p.Vesk}) {
      auto info = platform::Lstat(dir);
      if (!info || info->kind != platform::FileKind::kDirectory) return false;
    }
    return true;
  }

  TempDir tmp_;
  // Accents in the base folder must survive the environment, the file system
  // and the messages.
  const std::string base_ = tmp_.Join("Lançador");
};

TEST_F(Cli, HelpPrintsTheTextAndAnEmptyLine) {
  for (const char* word : {"help", "-h", "--help", "ajuda"}) {
    const Finished f = RunToEnd(Launch({word}));
    EXPECT_EQ(f.code, 0) << word;
    EXPECT_EQ(f.out, std::string(launcher::HelpText()) + "\n\n") << word;
    EXPECT_EQ(f.err, "") << word;
  }
}

TEST_F(Cli, RunRefusesExtraWords) {
  const std::string gateway = platform::JoinPath(platform::JoinPath(base_, "versions"), "<versão>",
                                                 platform::WindowsPaths() ? "kelvo-gateway.exe" : "kelvo-gateway");
  struct Case {
    std::vector<std::string> args;
    std::string quoted;
  };
  const Case cases[] = {
      {{"run", "x"}, "\"x\""},
      {{"run", "ação", "y"}, "\"ação\""},
      {{"run", "dois \"nomes\""}, "\"dois \\\"nomes\\\"\""},
  };
  for (const Case& c : cases) {
    const Finished f = RunToEnd(Launch(c.args));
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(f.err, "kelvo-gateway-launcher run: argumento inesperado " + c.quoted +
                         " (o gateway sozinho em primeiro plano é " + gateway + " run)\n");
    EXPECT_EQ(f.out, "");
    EXPECT_FALSE(LayoutExists()) << "nothing else ran";
  }
}

TEST_F(Cli, ControlActionWithoutAServiceFails) {
  // The service layer's own wording, whatever the platform says about a
  // service that was never registered.
  const auto expected = svc::Control("stop");
  ASSERT_FALSE(expected) << "a KelvoGateway service is registered on this machine";
  const Finished f = RunToEnd(Launch({"stop"}));
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "erro: " + expected.error().message() + "\n");
  EXPECT_EQ(f.out, "");
}

TEST_F(Cli, RunCreatesTheLayoutAndRefusesASecondRun) {
  auto first = Process::Start(Launch({"run"}));
  ASSERT_TRUE(first) << first.error().message();
  // The console run logs to standard error too; the supervisor announces
  // itself once it holds the instance lock.
  ASSERT_TRUE(WaitUntil([&] {
    return (*first)->Stderr().find("lançador iniciado") != std::string::npos || (*first)->Wait(0ms);
  })) << (*first)->Stderr();
  ASSERT_TRUE(StillRunning((*first)->Wait(0ms))) << "run ended early: " << (*first)->Stderr();
  EXPECT_TRUE(LayoutExists());

  const Finished second = RunToEnd(Launch({"run"}), 60s);
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err,
            Sprintf("Outro lançador já está rodando com a pasta %s (serviço: %s). Use \"kelvo-gateway-launcher status\".\n",
                    base_, svc::StateWord()));

  // Ctrl+C (Ctrl+Break under Windows) ends the console run cleanly. Wine
  // without a terminal cannot deliver console events: there the run is
  // killed, and only the layout and the lock were checked.
  if (auto sent = (*first)->Interrupt(); sent) {
    EXPECT_EQ((*first)->Wait(60s), 0) << (*first)->Stderr();
  } else {
    (*first)->Kill();
    EXPECT_TRUE((*first)->Wait(60s));
  }
}

}  // namespace
}  // namespace kelvo::testutil
