#pragma once

#include <string>

#include "base/error.h"
#include "fs/file.h"

namespace kelvo::launcher {

// Returned by lockInstance when another process holds the lock.
extern const Error ErrAlreadyRunning;  // "outro lançador já está rodando nesta base"

// The instance lock, held while the object lives. Release (or destruction)
// closes the lock file, which frees the lock; the system frees it too when
// the process ends, however it ends.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(platform::File file) : file_(std::move(file)) {}
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;

  void Release() { (void)file_.Close(); }
  bool held() const { return file_.is_open(); }

 private:
  platform::File file_;
};

// Takes the lock on the first byte of ".launcher.lock" in `folder` (created
// when missing, never written), failing at once instead of waiting:
// ErrAlreadyRunning when another open of the file holds it, any other error
// unchanged.
Result<InstanceLock> lockInstance(const std::string& folder);

}  // namespace kelvo::launcher
