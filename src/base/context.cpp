/*
 * Implements contexts as a tree of mutex-guarded nodes. Derive links each child weakly to its
 * parent's list and copies the earlier deadline down, so cancellation travels from parent to
 * children while a deadline needs no propagation. No timer runs: a passed deadline is noticed when
 * Err is asked or a waiting thread wakes.
 */
#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kelvo {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::Node {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once, when cancelled
  std::optional<SteadyTime> deadline;
  std::vector<std::weak_ptr<Node>> children;

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<Node>> kids;
    {
      std::lock_guard lock(mu);
      // The first reason stays, and a repeated cancel does nothing.
      if (err) return;
      err = why;
      kids.swap(children);
    }
    cv.notify_all();
    // The children are cancelled after mu is released, so no thread holds a parent's and a child's
    // lock together.
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel(why);
    }
  }

  // Called with mu held.
  std::optional<Error> ErrLocked() const {
    if (err) return err;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return ErrDeadlineExceeded;
    return std::nullopt;
  }
};

Context Context::Background() { return Context(std::make_shared<Node>()); }

std::pair<Context, Context::CancelFunc> Context::Derive(const Context& parent,
                                                        std::optional<SteadyTime> deadline) {
  auto node = std::make_shared<Node>();
  {
    // Held across both the check for an error and the registration; a cancel falling between them
    // would otherwise miss the new child.
    std::lock_guard lock(parent.node_->mu);
    node->deadline = parent.node_->deadline;
    // A child can only shorten the limit: 10 s under a parent with 5 s left still ends after 5 s.
    if (deadline && (!node->deadline || *deadline < *node->deadline)) node->deadline = deadline;
    if (parent.node_->err) {
      node->err = parent.node_->err;
    } else {
      auto& kids = parent.node_->children;
      // Dropped children are swept here, so a long-lived parent's list does not grow with every
      // context ever derived.
      std::erase_if(kids, [](const std::weak_ptr<Node>& w) { return w.expired(); });
      kids.push_back(node);
    }
  }
  std::weak_ptr<Node> weak = node;
  CancelFunc cancel = [weak] {
    if (auto n = weak.lock()) n->Cancel(ErrCanceled);
  };
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  return Derive(parent, std::nullopt);
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(const Context& parent, Duration timeout) {
  return Derive(parent, std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(node_->mu);
  return node_->ErrLocked();
}

bool Context::WaitFor(Duration d) const {
  // Fixed once, so spurious wakeups do not extend the wait.
  const SteadyTime limit = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  std::unique_lock lock(node_->mu);
  while (true) {
    if (node_->ErrLocked()) return true;
    SteadyTime until = limit;
    if (node_->deadline && *node_->deadline < until) until = *node_->deadline;
    if (std::chrono::steady_clock::now() >= limit) return false;
    node_->cv.wait_until(lock, until);
  }
}

// Loops because a condition variable may wake without cause. On a Background context it does not
// return.
void Context::Wait() const {
  std::unique_lock lock(node_->mu);
  while (!node_->ErrLocked()) {
    if (node_->deadline) {
      node_->cv.wait_until(lock, *node_->deadline);
    } else {
      node_->cv.wait(lock);
    }
  }
}

}  // namespace kelvo
