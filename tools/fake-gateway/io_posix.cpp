/*
 * Implements io.h with POSIX calls and Linux's /proc; an interrupted read is retried while any
 * other read error ends the draining, and an unreadable link gives "".
 */
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "io.h"

namespace kelvo::fakegw {

void DrainStdin() {
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int64_t ProcessID() { return ::getpid(); }

}  // namespace kelvo::fakegw
