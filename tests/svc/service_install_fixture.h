#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/file.h"
#include "fs/path.h"
#include "setup/install.h"
#include "setup/uninstall_entry.h"
#include "store/paths.h"
#include "support/event_recorder.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/service.h"
#include "svc/standin_tools.h"
#include "svc/svc.h"

// The installation's library tests on Windows share one machine of their
// own (service_install_fixture_windows.cpp).
namespace kelvo::testutil {

// The launcher built beside the tests, as Wine sees it (Unix root = Z:).
std::string LauncherExe();

// Leaves no KelvoGateway service behind, whatever a test did.
struct ServiceGone {
  ServiceGone() { Clear(); }
  ~ServiceGone() { Clear(); }
  static void Clear() {
    svc::Service s(svc::ServiceDefinition(""), svc::noop());
    (void)s.Stop();
    (void)s.Remove();
    WaitUntil([&] { return !s.Query().has_value(); }, std::chrono::seconds(10));
  }
};

// The message file the event source names, read back in UTF-16.
std::optional<std::string> EventMessageFile();

// The events reported, and whether the event source was registered as
// each went out (one thread reports: install and uninstall run on it).
struct SourceAwareLog : EventRecorder {
  void Report(eventlog::EventId id, eventlog::Level level, const std::vector<std::string>& fields) override {
    EventRecorder::Report(id, level, fields);
    registered.push_back(EventMessageFile().has_value());
  }
  std::vector<bool> registered;
};

// A machine of our own: Program Files, ProgramData and the data folders in
// a temporary folder, the outside tools as recording stand-ins, the built
// launcher as the running executable.
class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::Lstat(LauncherExe())) GTEST_SKIP() << "launcher not built";
  }
  void TearDown() override { (void)svc::deleteUninstallEntry(); }

  // The recording tools, and ProgramData (data tree and shortcut) in the
  // temporary folder.
  svc::Hooks MachineHooks() const {
    svc::Hooks h = tools.hooks();
    h.ProgramData = d.Join("PD");
    return h;
  }

  svc::InstallOptions Options() {
    svc::Hooks hooks = MachineHooks();
    hooks.CurrentExecutable = [] { return Result<std::string>(LauncherExe()); };
    hooks.EventLog = eventLog;
    return svc::InstallOptions{
        .BeforeInstall = [this](const store::Paths& p) -> Status {
          events.push_back("before-install " + p.Base);
          return Ok();
        },
        .BeforeStart = [this](const store::Paths& p) -> Status {
          events.push_back("before-start after " + std::to_string(tools.Runs().size()) + " tools");
          EXPECT_TRUE(platform::Lstat(store::VersionsDir(p)).has_value());
          EXPECT_EQ(svc::Service(svc::ServiceDefinition(""), svc::noop()).Query(), svc::State::kStopped);
          return Ok();
        },
        .Out = [this](std::string_view s) { out += s; },
        .hooks = hooks,
    };
  }

  TempDir d;
  StandinTools tools;
  const ScopedEnv programFiles{"ProgramFiles", d.Join("PF")};
  const ScopedEnv home{"KELVO_GATEWAY_HOME", std::nullopt};
  const store::Paths p = svc::MachineLayout(MachineHooks());
  ServiceGone gone;
  std::vector<std::string> events;
  std::string out;
  // Wine keeps no events: what the steps report is recorded here.
  std::shared_ptr<SourceAwareLog> eventLog = std::make_shared<SourceAwareLog>();
};

}  // namespace kelvo::testutil
