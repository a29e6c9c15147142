/*
 * Checks that, with no service manager, control calls fail with ErrNotInstalled, and that a
 * console run lasts until a signal ends it. The second test runs Service::Run on another thread,
 * signals its own process and reads the result back.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "svc/svc.h"

namespace kelvo::svc {
namespace {

TEST(ServicePosix, ThereIsNoServiceManagerToControl) {
  EXPECT_EQ(StateWord(), "não instalado");
  for (const char* action : {"start", "stop", "restart"}) {
    auto r = Control(action);
    ASSERT_FALSE(r.has_value()) << action;
    EXPECT_TRUE(r.error().Is(ErrNotInstalled));
    EXPECT_NE(r.error().message().find("serviço KelvoGateway não está instalado"), std::string::npos);
  }
  auto s = New(nullptr, "");
  ASSERT_TRUE(s.has_value());
  // Register builds its own message instead of the ErrNotInstalled error, so only the failure is
  // checked.
  EXPECT_FALSE((*s)->Register().has_value());
  EXPECT_FALSE((*s)->Remove().has_value());
}

// Records the calls and lets the test wait until Start ran.
class RecordingHandler : public Handler {
 public:
  Status Start(Service&) override {
    started.set_value();
    return Ok();
  }
  Status Stop(Service&) override {
    ++stops;
    return Ok();
  }
  std::promise<void> started;
  std::atomic<int> stops{0};
};

TEST(ServicePosix, ConsoleRunEndsOnInterruptOrTermination) {
  for (int sig : {SIGINT, SIGTERM}) {
    // A promise can be set only once, so each signal needs a new handler.
    auto handler = std::make_shared<RecordingHandler>();
    Service s(ServiceDefinition(""), handler);
    auto started = handler->started.get_future();
    auto run = std::async(std::launch::async, [&s] { return s.Run(); });
    started.wait();
    // Run installs its signal handlers before it calls Start, so after the wait the signal wakes
    // Run instead of killing the test process.
    ASSERT_EQ(kill(getpid(), sig), 0);
    const auto result = run.get();
    EXPECT_TRUE(result.has_value()) << sig;
    EXPECT_EQ(handler->stops.load(), 1) << sig;
  }
}

}  // namespace
}  // namespace kelvo::svc
