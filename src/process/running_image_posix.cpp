#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "platform/sys_error.h"
#include "process/process.h"
#include "process/running_image.h"

namespace kelvo::platform {
namespace {

constexpr char kSelf[] = "/proc/self/exe";

Result<File> OpenRead(const char* path, const std::string& shown) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(LastSysError("open " + shown));
  return File::Adopt(fd, shown);
}

}  // namespace

// POSIX has no sharing modes: what keeps the bytes is that /proc/self/exe is
// the running file itself, and that the kernel refuses writes to a file
// being run (ETXTBSY) on the kernels this stand-in meets. Renaming or
// deleting its name changes nothing for an open descriptor.
Result<File> OpenRunningImage() {
  Result<std::string> path = CurrentExecutable();
  if (!path) return Fail(path.error());
  return OpenRead(kSelf, *path);
}

Result<File> OpenAsRunningImage(const std::string& path) {
  Result<File> f = OpenRead(path.c_str(), path);
  if (!f) return Fail(f.error());
  struct stat opened {}, running {};
  if (::fstat(static_cast<int>(f->native()), &opened) != 0) return Fail(LastSysError("stat " + path));
  if (::stat(kSelf, &running) != 0) return Fail(LastSysError(std::string("stat ") + kSelf));
  if (opened.st_dev != running.st_dev || opened.st_ino != running.st_ino) {
    return Fail(Errorf("%s não é mais o arquivo do programa em execução (foi trocado depois que ele começou?)", path));
  }
  return f;
}

}  // namespace kelvo::platform
