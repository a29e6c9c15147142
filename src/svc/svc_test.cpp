/*
 * Pins the launcher's service identity, the default handler, the refusal of unknown actions and
 * the answer of Interactive in an ordinary process. The expected texts are written out instead of
 * using the constants from svc.h, so changing a constant fails a test.
 */
#include "svc/svc.h"

#include <gtest/gtest.h>

namespace kelvo::svc {
namespace {

TEST(ServiceDefinition, HoldsTheLauncherServiceIdentity) {
  const Definition d = ServiceDefinition("C:\\Program Files\\KelvoGateway\\kelvo-gateway-launcher.exe");
  EXPECT_EQ(d.Name, "KelvoGateway");
  EXPECT_EQ(d.DisplayName, "Kelvo Gateway");
  EXPECT_EQ(d.Description,
            "Conecta a rede local ao kelvo: consultas a bancos de dados e requisições HTTP, dentro das permissões "
            "definidas nesta máquina.");
  EXPECT_EQ(d.Arguments, std::vector<std::string>{"run"});
  EXPECT_EQ(d.Executable, "C:\\Program Files\\KelvoGateway\\kelvo-gateway-launcher.exe");
  EXPECT_EQ(d.UserName, "NT SERVICE\\KelvoGateway");
  // The whole map is compared, so an extra option or a value of another type fails as well.
  const std::map<std::string, OptionValue> want = {
      {"StartType", std::string("automatic")},   {"DelayedAutoStart", true},
      {"OnFailure", std::string("restart")},     {"OnFailureDelayDuration", std::string("10s")},
      {"OnFailureResetPeriod", int64_t{86400}},
  };
  EXPECT_EQ(d.Options, want);
  EXPECT_EQ(ServiceDefinition("").Executable, "");
}

TEST(New, UsesTheNoopHandlerWhenNoneIsGiven) {
  auto s = New(nullptr, "");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->definition().Name, "KelvoGateway");
  EXPECT_TRUE(noop()->Start(**s));
  EXPECT_TRUE(noop()->Stop(**s));
}

TEST(Control, UnknownActionIsRefusedWithoutTouchingTheService) {
  // "Start" and "start " show that names must match exactly, without case folding or trimming.
  for (const char* action : {"pause", "Start", "", "start "}) {
    auto r = Control(action);
    ASSERT_FALSE(r.has_value()) << action;
    // Even where the service is not installed, the complaint must be about the action, so the name
    // has to be checked before the service is looked up.
    EXPECT_FALSE(r.error().Is(ErrNotInstalled)) << r.error().message();
    EXPECT_NE(r.error().message().find("ação de serviço desconhecida"), std::string::npos) << r.error().message();
  }
}

// On POSIX RunningAsService is always false; on Windows it stays false because the parent process
// is not services.exe.
TEST(Interactive, TestProcessIsNotAService) { EXPECT_TRUE(Interactive()); }

}  // namespace
}  // namespace kelvo::svc
