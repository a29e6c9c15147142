// A time limit for each test of the program: a test that hangs (a wait that
// never ends, a child that is never reaped) ends the run with its name
// instead of holding CI until the job's own limit. KELVO_TEST_TIMEOUT_S sets
// the limit in seconds (default 600; 0 turns it off).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/detached_thread.h"

namespace {

long LimitSeconds() {
  const char* text = std::getenv("KELVO_TEST_TIMEOUT_S");
  if (text == nullptr || *text == '\0') return 600;
  return std::strtol(text, nullptr, 10);
}

// The gtest singleton is destroyed at exit: the watcher stops looking at it
// first. Both are plain statics without destructors of their own.
std::mutex watching;
bool stopped = false;

void StopWatching() {
  std::lock_guard lock(watching);
  stopped = true;
}

// Watches which test runs. Registered after the singleton exists, the exit
// handler runs before the singleton's destructor.
void Watch(long limit) {
  testing::UnitTest* unit = testing::UnitTest::GetInstance();
  std::atexit(StopWatching);
  const testing::TestInfo* seen = nullptr;
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard lock(watching);
    if (stopped) return;
    const testing::TestInfo* now = unit->current_test_info();
    if (now != seen) {
      seen = now;
      since = std::chrono::steady_clock::now();
      continue;
    }
    if (now != nullptr && std::chrono::steady_clock::now() - since > std::chrono::seconds(limit)) {
      std::fprintf(stderr, "\nteste %s.%s passou do limite de %ld s; encerrando\n", now->test_suite_name(),
                   now->name(), limit);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
}

[[maybe_unused]] const bool started = [] {
  const long limit = LimitSeconds();
  if (limit > 0) (void)kelvo::platform::StartDetached([limit] { Watch(limit); });
  return true;
}();

}  // namespace
