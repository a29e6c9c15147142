/*
 * Fills a buffer from getrandom, which may deliver fewer bytes than asked: the loop advances past
 * each piece and retries after a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"
#include "platform/sys_error.h"

namespace kelvo::platform {

Status SecureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(LastSysError("getrandom"));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Ok();
}

}  // namespace kelvo::platform
