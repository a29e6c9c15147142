#include "host/service_host.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fs/path.h"
#include "logging/logger.h"
#include "support/event_recorder.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// `run` typed in a console, in this process: the whole host, the supervisor
// with it, until Ctrl+C (SIGINT). Whatever the Event Log would be, a console
// run opens none and reports nothing to it.
TEST(ConsoleRun, WritesNoEvents) {
  testutil::TempDir dir;
  const store::Paths paths = store::PathsAt(dir.Join("base"));
  // A closed loopback port: the supervisor's checks never leave the machine.
  const testutil::ScopedEnv url("KELVO_GATEWAY_UPDATE_URL", "http://127.0.0.1:1");
  const testutil::ScopedEnv tick("KELVO_GATEWAY_LAUNCHER_TICK", std::nullopt);
  const std::shared_ptr<logging::Logger> savedLog = logging::Default();
  const auto events = std::make_shared<testutil::EventRecorder>();
  std::atomic<int> opened{0};
  const HostChecks checks{.isAdmin = [] { return true; },
                          .openEventLog = [&]() -> std::shared_ptr<eventlog::Sink> {
                            ++opened;
                            return events;
                          }};
  std::atomic<int> code{-1};
  std::thread run([&] { code = runServiceWith(paths, checks); });
  const std::string log = platform::JoinPath(paths.Logs, "launcher.log");
  const bool started = testutil::WaitUntil(
      [&] { return testutil::TryReadFile(log).value_or("").find("msg=\"lançador iniciado\"") != std::string::npos; });
  // The host waits for SIGINT from the moment it starts the supervisor; one
  // that ended already is not sent one (it would end the test program).
  if (code.load() == -1) ::kill(::getpid(), SIGINT);
  run.join();
  logging::SetDefault(savedLog);
  ASSERT_TRUE(started) << testutil::TryReadFile(log).value_or("");
  EXPECT_EQ(code.load(), 0);
  EXPECT_NE(testutil::TryReadFile(log).value_or("").find("msg=\"lançador parado\""), std::string::npos);
  EXPECT_EQ(opened.load(), 0);
  EXPECT_TRUE(events->Lines().empty());
}

}  // namespace
}  // namespace kelvo::launcher
