#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace kelvo {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// Sentinels a context reports once it has ended.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

// Carries cancellation and a deadline from a caller to the work it starts.
// Cancelling a context also cancels every context derived from it. Copies
// refer to the same context; all operations are safe from any thread.
class Context {
 public:
  using CancelFunc = std::function<void()>;

  // A context that never ends.
  static Context Background();
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

  // True once cancelled or past the deadline.
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; nullopt before.
  std::optional<Error> Err() const;

  // Waits at most `d`; returns true as soon as the context is done (at once
  // if it already is), false when `d` passed first.
  bool WaitFor(Duration d) const;
  // Waits until the context is done.
  void Wait() const;

 private:
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  static std::pair<Context, CancelFunc> Derive(const Context& parent, std::optional<SteadyTime> deadline);
  std::shared_ptr<Node> node_;
};

// Calls a derived context's cancel function when the scope ends, so the
// context, and its timer, go as soon as the work they bound is over.
class CancelOnExit {
 public:
  explicit CancelOnExit(Context::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() {
    if (cancel_) cancel_();
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  Context::CancelFunc cancel_;
};

}  // namespace kelvo
