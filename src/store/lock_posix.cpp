#include <sys/file.h>

#include <cerrno>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "store/lock.h"

namespace kelvo::launcher {

// flock belongs to the open file description, so two opens of the file
// conflict even inside one process, as LockFileEx handles do on Windows.
Result<InstanceLock> lockInstance(const std::string& folder) {
  const std::string path = platform::JoinPath(folder, ".launcher.lock");
  auto f = platform::File::Open(path, platform::OpenMode::kReadWrite, 0644);
  if (!f) return Fail(f.error());
  int rc;
  do {
    rc = ::flock(static_cast<int>(f->native()), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return Fail(ErrAlreadyRunning);
    return Fail(platform::LastSysError("lock " + path));
  }
  return InstanceLock(std::move(*f));
}

}  // namespace kelvo::launcher
