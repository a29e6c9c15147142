#include "platform/detached_thread.h"

#include <windows.h>

#include <process.h>

#include <memory>

#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

unsigned __stdcall runDetached(void* arg) {
  const std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

Status StartDetached(std::function<void()> fn) {
  auto work = std::make_unique<std::function<void()>>(std::move(fn));
  // The C runtime's own start, so that its per-thread state is set up; the
  // handle is closed at once, which is what detaching means here.
  const uintptr_t h = _beginthreadex(nullptr, 0, runDetached, work.get(), 0, nullptr);
  if (h == 0) return Fail(LastSysError("_beginthreadex"));
  (void)work.release();
  CloseHandle(reinterpret_cast<HANDLE>(h));
  return Ok();
}

}  // namespace kelvo::platform
