#include "platform/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "support/process.h"

namespace kelvo::platform {
namespace {

// Many threads that end at once, some before their starter has gone on:
// MinGW's pthreads lost such detached threads now and then on a busy
// machine, which ran them without their work (a crash) or never.
TEST(StartDetached, EveryThreadRunsItsOwnWorkOnce) {
  constexpr int kThreads = 2000;
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto sum = std::make_shared<std::atomic<long long>>(0);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(StartDetached([ran, sum, i] {
      sum->fetch_add(i);
      ran->fetch_add(1);
    }));
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return ran->load() == kThreads; }, std::chrono::seconds(120)))
      << ran->load() << " of " << kThreads << " ran";
  EXPECT_EQ(sum->load(), static_cast<long long>(kThreads) * (kThreads - 1) / 2);
}

}  // namespace
}  // namespace kelvo::platform
