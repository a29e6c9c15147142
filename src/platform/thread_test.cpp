#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "support/process.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(StartDetachedThread, RunsTheWorkAndThenLetsGoOfWhatItCaptured) {
  auto value = std::make_shared<int>(7);
  const std::weak_ptr<int> watched = value;
  std::promise<int> got;
  ASSERT_TRUE(StartDetachedThread([value = std::move(value), &got] { got.set_value(*value); }));
  auto seen = got.get_future();
  ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(seen.get(), 7);
  EXPECT_TRUE(testutil::WaitUntil([&] { return watched.expired(); }, 60s));
}

// Detached threads end one after another while std::threads start beside
// them; each start must run its own work. With MinGW's detached pthreads a
// start that meets such an end may run nothing, or crash on a null argument.
TEST(StartDetachedThread, EndsBesideStartsOfOtherThreadsTakeNothingFromThem) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::atomic<int> ended{0};
  std::thread ender([&] {
    while (!stop) {
      if (running >= 8) {
        std::this_thread::yield();
        continue;
      }
      ++running;
      const Status st = StartDetachedThread([&] {
        ++ended;
        --running;
      });
      if (!st) {
        --running;
        ADD_FAILURE() << st.error().message();
        return;
      }
    }
  });
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    int value = 0;
    std::thread t([&value, i] { value = i + 1; });
    t.join();
    if (value != i + 1) ++wrong;
  }
  stop = true;
  ender.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(testutil::WaitUntil([&] { return running == 0; }, 60s)) << running << " still running";
  EXPECT_GT(ended.load(), 0);
}

}  // namespace
}  // namespace kelvo::platform
