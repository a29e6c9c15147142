#include "platform/detached_thread.h"

#include <system_error>
#include <thread>

#include "platform/sys_error.h"

namespace kelvo::platform {

Status StartDetached(std::function<void()> fn) {
  // glibc detaches a thread safely in every state it can be in.
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& e) {
    return Fail(SysError("pthread_create", e.code()));
  }
  return Ok();
}

}  // namespace kelvo::platform
