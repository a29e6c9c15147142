#include <windows.h>
#include <process.h>

#include <memory>

#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/thread.h"

namespace kelvo::platform {
namespace {

unsigned __stdcall runWork(void* arg) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return 0;
}

}  // namespace

// The C runtime's own thread start, not winpthreads': nothing of this
// thread is recycled while it ends.
Status StartDetachedThread(std::function<void()> work) {
  // Handed over before the start: the thread may be done with it before
  // _beginthreadex returns.
  auto* handed = new std::function<void()>(std::move(work));
  const uintptr_t h = _beginthreadex(nullptr, 0, runWork, handed, 0, nullptr);
  if (h == 0) {
    Error e = LastSysError("_beginthreadex");
    delete handed;
    return Fail(e);
  }
  UniqueHandle closed(reinterpret_cast<HANDLE>(h));
  return Ok();
}

}  // namespace kelvo::platform
