#include "platform/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "support/process.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(StartDetached, RunsTheWorkAndThenLetsGoOfWhatItCaptured) {
  auto value = std::make_shared<int>(7);
  const std::weak_ptr<int> watched = value;
  std::promise<int> got;
  ASSERT_TRUE(StartDetached([value = std::move(value), &got] { got.set_value(*value); }));
  auto seen = got.get_future();
  ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(seen.get(), 7);
  EXPECT_TRUE(testutil::WaitUntil([&] { return watched.expired(); }, 60s));
}

// Detached threads end one after another while std::threads start beside
// them; each start must run its own work. With MinGW's detached pthreads a
// start that meets such an end may run nothing, or crash on a null argument.
// One detached thread per start, handed over without spinning, keeps their
// ends among the starts without flooding the system with threads or taking
// a processor: under Wine either slows every other program of the prefix.
TEST(StartDetached, EndsBesideStartsOfOtherThreadsTakeNothingFromThem) {
  constexpr int kStarts = 2000;
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;       // guarded by mu
  bool stop = false;  // guarded by mu
  std::atomic<int> running{0};
  std::atomic<int> ended{0};
  std::thread ender([&] {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || turn != seen; });
        if (stop) return;
        seen = turn;
      }
      if (running >= 8) continue;
      ++running;
      const Status st = StartDetached([&] {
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
  for (int i = 0; i < kStarts; ++i) {
    {
      std::lock_guard lock(mu);
      turn = i + 1;
    }
    cv.notify_one();
    int value = 0;
    std::thread t([&value, i] { value = i + 1; });
    t.join();
    if (value != i + 1) ++wrong;
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_one();
  ender.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(testutil::WaitUntil([&] { return running == 0; }, 60s)) << running << " still running";
  EXPECT_GT(ended.load(), 0);
}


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
