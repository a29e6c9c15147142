#include "platform/detached_thread.h"

#include <windows.h>

#include <memory>

#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

DWORD WINAPI runDetached(void* arg) {
  const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

Status StartDetached(std::function<void()> fn) {
  auto work = std::make_unique<std::function<void()>>(std::move(fn));
  // A thread of the system's own, not a pthread: nothing of it is handed
  // back for reuse while it ends. The C runtime is the DLL's, which sets up
  // its per-thread state for any thread. Closing the handle at once is what
  // detaching means here.
  HANDLE h = CreateThread(nullptr, 0, runDetached, work.get(), 0, nullptr);
  if (h == nullptr) return Fail(LastSysError("CreateThread"));
  (void)work.release();
  CloseHandle(h);
  return Ok();
}

}  // namespace kelvo::platform
