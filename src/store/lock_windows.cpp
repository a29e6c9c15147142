/*
 * Takes the instance lock on Windows by opening the lock file and locking a one-byte range without
 * waiting. On success the open file moves into the InstanceLock, whose lifetime then bounds the
 * lock.
 */
#include <windows.h>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "store/lock.h"

namespace kelvo::launcher {

Result<InstanceLock> lockInstance(const std::string& folder) {
  const std::string path = platform::JoinPath(folder, ".launcher.lock");
  auto f = platform::File::Open(path, platform::OpenMode::kReadWrite, 0644);
  if (!f) return Fail(f.error());
  OVERLAPPED at{};  // offset 0
  // The length is given as low part 1 and high part 0. Windows allows locking a range past the end
  // of a file, so the empty lock file needs no content.
  if (!LockFileEx(reinterpret_cast<HANDLE>(f->native()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &at)) {
    // Read at once, because later system calls may overwrite the thread's last error.
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION) return Fail(ErrAlreadyRunning);
    return Fail(platform::SysError("lock " + path, static_cast<long>(err)));
  }
  return InstanceLock(std::move(*f));
}

}  // namespace kelvo::launcher
