#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/context.h"
#include "supervisor/decide.h"

namespace kelvo::launcher {

// A child has ended; `id` tells which one, since it may have been stopped
// and replaced meanwhile.
struct childDone {
  uint64_t id = 0;
};
// The background check has ended.
struct checkDone {
  checkResult result;
};
// The supervisor's context was cancelled.
struct cancelled {};

using loopEvent = std::variant<childDone, checkDone, cancelled>;

// The one way into the event loop from other threads. Pushing never blocks,
// so a check or a child's wait thread can always deliver and end.
class eventQueue {
 public:
  void push(loopEvent ev) {
    {
      std::lock_guard lock(mu_);
      q_.push_back(std::move(ev));
    }
    cv_.notify_one();
  }

  // The oldest event, waiting until `deadline` at most (nullopt: none came).
  std::optional<loopEvent> pop(std::optional<SteadyTime> deadline) {
    std::unique_lock lock(mu_);
    auto ready = [this] { return !q_.empty(); };
    if (deadline) {
      if (!cv_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      cv_.wait(lock, ready);
    }
    loopEvent ev = std::move(q_.front());
    q_.pop_front();
    return ev;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<loopEvent> q_;
};

}  // namespace kelvo::launcher
