#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/known_folder.h"
#include "platform/utf16_windows.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

using namespace std::chrono_literals;

// A program built beside the tests, as Wine sees it (Unix root = Z:).
std::string BuiltExe(const std::string& relative) {
  std::string path = "Z:" KELVO_BIN_DIR "/" + relative;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string LauncherExe() { return BuiltExe("kelvo-gateway-launcher.exe"); }

// The service's log in the machine's ProgramData folder, the known folder
// that the service reads too (Wine gives services C:\users\Public as the
// variable); only what was added since the object was made counts.
class ServiceLog {
 public:
  ServiceLog() {
    const std::string path = platform::JoinPath(platform::ProgramDataFolder(), "KelvoGateway\\logs\\launcher.log");
    files_.emplace_back(path, testutil::TryReadFile(path).value_or("").size());
  }
  // The data folder of the log that grew, or empty.
  std::string Base() const {
    for (const auto& [path, before] : files_) {
      if (testutil::TryReadFile(path).value_or("").size() > before) return platform::DirName(platform::DirName(path));
    }
    return "";
  }
  std::string Added() const {
    std::string text;
    for (const auto& [path, before] : files_) {
      const std::string now = testutil::TryReadFile(path).value_or("");
      if (now.size() > before) text += now.substr(before);
    }
    return text;
  }

 private:
  std::vector<std::pair<std::string, size_t>> files_;
};

struct ServiceConfig {
  std::wstring binary;
  std::wstring account;
  DWORD start_type = 0;
  std::wstring description;
  // Some service managers accept failure actions but cannot report them:
  // then the error of the query, else 0.
  DWORD failure_actions_error = ERROR_INVALID_FUNCTION;
  DWORD reset_period = 0;
  std::vector<SC_ACTION> actions;
};

ServiceConfig ReadConfig(const std::string& name) {
  ServiceConfig c;
  platform::UniqueServiceHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  platform::UniqueServiceHandle s(OpenServiceW(m.get(), platform::Widen(name).c_str(), SERVICE_QUERY_CONFIG));
  if (!s) return c;
  std::vector<BYTE> buf(8192);
  DWORD needed = 0;
  if (QueryServiceConfigW(s.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), static_cast<DWORD>(buf.size()), &needed)) {
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    c.binary = qc->lpBinaryPathName ? qc->lpBinaryPathName : L"";
    c.account = qc->lpServiceStartName ? qc->lpServiceStartName : L"";
    c.start_type = qc->dwStartType;
  }
  if (QueryServiceConfig2W(s.get(), SERVICE_CONFIG_DESCRIPTION, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
    auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf.data());
    c.description = d->lpDescription ? d->lpDescription : L"";
  }
  if (QueryServiceConfig2W(s.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
    auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.data());
    c.failure_actions_error = 0;
    c.reset_period = fa->dwResetPeriod;
    c.actions.assign(fa->lpsaActions, fa->lpsaActions + fa->cActions);
  } else {
    c.failure_actions_error = GetLastError();
  }
  return c;
}

// The state word the service manager holds, as it stands, or 0.
DWORD RawState(const std::string& name) {
  platform::UniqueServiceHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  platform::UniqueServiceHandle s(OpenServiceW(m.get(), platform::Widen(name).c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS st{};
  if (!s || !QueryServiceStatus(s.get(), &st)) return 0;
  return st.dwCurrentState;
}

TEST(ServiceWindows, UnregisteredServiceIsNotInstalled) {
  Service s(Definition{.Name = "KelvoGatewayInexistente"}, noop());
  EXPECT_EQ(StateWordOf(s), "não instalado");
  auto q = s.Query();
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().Is(ErrNotInstalled));
  for (const char* action : {"start", "stop", "restart"}) {
    auto r = s.Control(action);
    ASSERT_FALSE(r.has_value()) << action;
    EXPECT_TRUE(r.error().Is(ErrNotInstalled)) << r.error().message();
    EXPECT_EQ(r.error().message(), "serviço KelvoGatewayInexistente não está instalado");
  }
  auto removed = s.Remove();
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().Is(ErrNotInstalled));
}

// Registers the built launcher as the real service, starts it (the service
// process lives while this test process runs), stops it and removes it.
TEST(ServiceWindows, RegisteredLauncherStartsStopsAndIsRemoved) {
  const std::string exe = LauncherExe();
  if (!std::filesystem::exists(platform::ToFsPath(exe))) GTEST_SKIP() << "launcher not built: " << exe;

  auto made = New(nullptr, exe);
  ASSERT_TRUE(made.has_value());
  Service& s = **made;
  // A run that failed half-way may have left the service behind.
  (void)s.Stop();
  (void)s.Remove();
  struct Cleanup {
    Service& s;
    ~Cleanup() {
      (void)s.Stop();
      (void)s.Remove();
    }
  } cleanup{s};

  EXPECT_EQ(StateWordOf(s), "não instalado");
  auto warnings = s.Register();
  ASSERT_TRUE(warnings.has_value()) << warnings.error().message();
  for (const auto& w : *warnings) std::printf("aviso do registro: %s\n", w.message().c_str());
  EXPECT_EQ(StateWord(), "parado");

  const ServiceConfig c = ReadConfig("KelvoGateway");
  EXPECT_EQ(platform::Narrow(c.binary), "\"" + exe + "\" run");
  EXPECT_EQ(platform::Narrow(c.account), "NT SERVICE\\KelvoGateway");
  EXPECT_EQ(c.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(platform::Narrow(c.description), s.definition().Description);

  auto again = s.Register();
  EXPECT_FALSE(again.has_value()) << "a second registration of the same name is refused";

  ServiceLog log;
  ASSERT_TRUE(Control("start"));
  EXPECT_EQ(StateWord(), "em execução");
  EXPECT_TRUE(testutil::WaitUntil([&] { return log.Added().find("msg=\"lançador iniciado\"") != std::string::npos; }, 30s))
      << "the service ran the launcher with \"run\"";

  // A console `run` on the service's folders finds the lock taken.
  const std::string base = log.Base();
  const auto console = testutil::RunToEnd(
      {.program = exe, .args = {"run"}, .env = testutil::EnvWith({{"KELVO_GATEWAY_HOME", base}})}, 30s);
  EXPECT_EQ(console.code, 1);
  EXPECT_EQ(console.err, "Outro lançador já está rodando com a pasta " + base +
                             " (serviço: em execução). Use \"kelvo-gateway-launcher status\".\n");

  ASSERT_TRUE(Control("restart"));
  EXPECT_EQ(StateWord(), "em execução");
  ASSERT_TRUE(Control("stop"));
  EXPECT_EQ(StateWord(), "parado");
  EXPECT_NE(log.Added().find("msg=\"lançador parado\""), std::string::npos) << log.Added();
  ASSERT_TRUE(Control("stop")) << "stopping a stopped service is not an error";

  ASSERT_TRUE(s.Remove());
  EXPECT_TRUE(testutil::WaitUntil([] { return StateWord() == "não instalado"; }, 10s)) << StateWord();
}

// The restart after a failure, as the service manager reports it back. A
// manager that accepts the setting but cannot report it (Wine's) makes this
// a named skip, never a silent pass.
TEST(ServiceWindows, RegisteredLauncherRestartsAfterAFailure) {
  const std::string exe = LauncherExe();
  ASSERT_TRUE(std::filesystem::exists(platform::ToFsPath(exe))) << "launcher not built: " << exe;
  auto made = New(nullptr, exe);
  ASSERT_TRUE(made.has_value());
  Service& s = **made;
  (void)s.Stop();
  (void)s.Remove();
  struct Cleanup {
    Service& s;
    ~Cleanup() { (void)s.Remove(); }
  } cleanup{s};
  // A refused restart setting fails the registration; warnings concern
  // optional settings only.
  auto registered = s.Register();
  ASSERT_TRUE(registered.has_value()) << registered.error().message();

  const ServiceConfig c = ReadConfig("KelvoGateway");
  if (c.failure_actions_error != 0) {
    GTEST_SKIP() << "the service manager accepted the restart settings but cannot report them (QueryServiceConfig2W: "
                 << c.failure_actions_error << ")";
  }
  EXPECT_EQ(c.reset_period, 86400u);
  ASSERT_EQ(c.actions.size(), 1u);
  EXPECT_EQ(c.actions[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(c.actions[0].Delay, 10000u);
}

// A stop that arrives while the service is still starting, when it takes no
// controls yet, waits for the start to end and then stops it: an install or
// an uninstall right after a start, or on a slow machine, must not fail
// there. The stand-in service stays "start pending" until its hold file
// exists, and the test lets it go only once the stop has been turned down,
// so the stop always meets a starting service.
TEST(ServiceWindows, AStopWhileStartingWaitsAndStops) {
  testutil::TempDir tmp;
  const std::string hold = tmp.Join("pode-iniciar");
  Service s(Definition{.Name = "KelvoGatewayTesteParada", .Arguments = {"KelvoGatewayTesteParada", hold},
                       .Executable = BuiltExe("service-standin/service-standin.exe")},
            noop());
  (void)s.Remove();
  auto registered = s.Register();
  ASSERT_TRUE(registered.has_value()) << registered.error().message();
  struct Cleanup {
    Service& s;
    const std::string& hold;
    ~Cleanup() {
      testutil::WriteFileOrFail(hold, "");
      (void)s.Stop();
      (void)s.Remove();
    }
  } cleanup{s, hold};

  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(testutil::WaitUntil(
      [] { return RawState("KelvoGatewayTesteParada") == static_cast<DWORD>(SERVICE_START_PENDING); }, 60s))
      << "state " << RawState("KelvoGatewayTesteParada");
  int refusals = 0;
  auto stopped = s.Stop([&] {
    if (refusals++ == 0) testutil::WriteFileOrFail(hold, "");
  });
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_GE(refusals, 1) << "the stop never met the starting service";
  EXPECT_EQ(RawState("KelvoGatewayTesteParada"), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
}  // namespace kelvo::svc
