#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/context.h"

// Shared by the two process implementations; not part of the platform API.
namespace kelvo::platform::internal {

// Hands a child's piped output to the caller's function, one piece at a time,
// and lets Wait give up on it: once abandoned, nothing more is delivered, even
// from a read that was already under way.
class OutputSink {
 public:
  explicit OutputSink(std::function<void(std::string_view)> fn) : fn_(std::move(fn)) {}

  void Deliver(std::string_view data) {
    std::lock_guard lock(mu_);
    if (!abandoned_ && fn_) fn_(data);
  }
  // The copier saw the end of the pipe (or gave up on it).
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // True when the pipe ended within `grace`; otherwise the output is
  // abandoned and false is returned.
  bool WaitEnd(Duration grace) {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, grace, [this] { return ended_; })) return true;
    abandoned_ = true;
    return false;
  }
  void Abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  bool abandoned_ = false;
  std::function<void(std::string_view)> fn_;
};

}  // namespace kelvo::platform::internal
