#include <gtest/gtest.h>

#include "cli/wizard.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// Without the Windows service manager the console gets a plain error and
// nothing else: no elevation, no installation, no wait for Enter.
TEST(NoArgsPosix, SaysThereIsNothingToInstallInto) {
  testutil::TempDir tmp;
  std::string out, err;
  std::vector<std::string> called;
  WizardIO io = DefaultWizardIO();
  io.out = [&](std::string_view s) { out += s; };
  io.err = [&](std::string_view s) { err += s; };
  io.elevate = [&](const std::string&) {
    called.push_back("elevate");
    return Ok();
  };
  io.runService = [&](const store::Paths&) {
    called.push_back("runService");
    return 0;
  };
  io.install = [&](std::string_view, std::string_view) {
    called.push_back("install");
    return Ok();
  };
  io.waitEnter = [&](const svc::OutputFn&) { called.push_back("waitEnter"); };

  EXPECT_EQ(noArgsWith(store::PathsAt(tmp.Join("base")), io), 1);
  EXPECT_EQ(err, "erro: este sistema não tem gerenciador de serviços do Windows: instalação só no Windows\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(called, std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo::launcher
