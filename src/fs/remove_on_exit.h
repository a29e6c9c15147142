#pragma once

#include <string>
#include <utility>

#include "fs/file.h"

namespace kelvo::platform {

// Removes a temporary file or folder, with everything in it, when the scope
// ends, unless Keep() was called once it had been moved into place. Work
// that fails half-way thus leaves nothing of its own behind.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) (void)RemoveAll(path_);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

  const std::string& path() const { return path_; }
  // The path is wanted after all: it is left alone.
  void Keep() { path_.clear(); }
  // The path is done with before the scope ends: it goes now, and a removal
  // that fails is tried again when the scope ends.
  void RemoveNow() {
    if (!path_.empty() && RemoveAll(path_)) path_.clear();
  }

 private:
  std::string path_;
};

}  // namespace kelvo::platform
