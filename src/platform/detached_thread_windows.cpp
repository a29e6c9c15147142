#include "platform/detached_thread.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

// Wine ends a process badly when one of its threads is ending at that very
// moment: now and then the whole process then dies of SIGSEGV after main has
// returned, and the caller sees a crash instead of the exit code (a gateway
// waiter that ends just as a test program ends did it about once in a
// hundred exits). A thread that is waiting, not ending, goes down with the
// process cleanly. So once the process has begun to exit, a detached thread
// whose work is done waits there instead of ending, and the exit first waits
// for the ones already on their way out.
//
// Only Win32 primitives here: the exit hook and the thread ends must not
// depend on the C++ runtime's state at exit.
SRWLOCK endingLock = SRWLOCK_INIT;
bool exiting = false;                   // guarded by endingLock
std::vector<HANDLE>* ending = nullptr;  // guarded by endingLock; never freed, the exit uses it
size_t reapAt = 0;                      // guarded by endingLock
INIT_ONCE hookOnce = INIT_ONCE_STATIC_INIT;

// Far more than a thread past its work takes to end; it only keeps a thread
// stuck in its end from holding up the exit for good.
constexpr DWORD kEndingWaitMs = 10000;

void waitEndingThreads() {
  std::vector<HANDLE> last;
  AcquireSRWLockExclusive(&endingLock);
  exiting = true;
  if (ending != nullptr) last.swap(*ending);
  ReleaseSRWLockExclusive(&endingLock);
  const ULONGLONG deadline = GetTickCount64() + kEndingWaitMs;
  for (size_t at = 0; at < last.size(); at += MAXIMUM_WAIT_OBJECTS) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    const size_t n = std::min<size_t>(MAXIMUM_WAIT_OBJECTS, last.size() - at);
    WaitForMultipleObjects(static_cast<DWORD>(n), last.data() + at, TRUE, static_cast<DWORD>(deadline - now));
  }
  for (HANDLE h : last) CloseHandle(h);
}

BOOL CALLBACK registerExitHook(PINIT_ONCE, void*, void**) {
  return std::atexit(waitEndingThreads) == 0 ? TRUE : FALSE;
}

// Called by a thread whose work is done; `self` is its own handle.
void endOrPark(HANDLE self) {
  AcquireSRWLockExclusive(&endingLock);
  if (exiting) {
    ReleaseSRWLockExclusive(&endingLock);
    for (;;) Sleep(INFINITE);
  }
  bool kept = false;
  try {
    if (ending == nullptr) ending = new std::vector<HANDLE>();
    ending->push_back(self);
    kept = true;
    // Threads that have ended are dropped now and then, each time the list
    // has doubled: a look at every handle on every end would make ends
    // slower the more threads end at once, until they pile up.
    if (ending->size() >= reapAt) {
      std::erase_if(*ending, [self](HANDLE h) {
        if (h == self || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(h);
        return true;
      });
      reapAt = std::max<size_t>(64, 2 * ending->size());
    }
  } catch (const std::bad_alloc&) {
  }
  ReleaseSRWLockExclusive(&endingLock);
  if (!kept) CloseHandle(self);
}

struct Work {
  std::function<void()> fn;
  HANDLE self = nullptr;
};

DWORD WINAPI runDetached(void* arg) {
  HANDLE self = nullptr;
  {
    // The work and what it captured are gone before the thread ends.
    const std::unique_ptr<Work> work(static_cast<Work*>(arg));
    self = work->self;
    work->fn();
  }
  endOrPark(self);
  return 0;
}

}  // namespace

Status StartDetached(std::function<void()> fn) {
  if (!InitOnceExecuteOnce(&hookOnce, registerExitHook, nullptr, nullptr)) {
    return Fail(Error::New("não foi possível registrar a espera das threads no fim do processo"));
  }
  auto work = std::make_unique<Work>();
  work->fn = std::move(fn);
  // A thread of the system's own, not a pthread: nothing of it is handed
  // back for reuse while it ends. The C runtime is the DLL's, which sets up
  // its per-thread state for any thread. It starts suspended so that it
  // holds its own handle from its first instant.
  HANDLE h = CreateThread(nullptr, 0, runDetached, work.get(), CREATE_SUSPENDED, nullptr);
  if (h == nullptr) return Fail(LastSysError("CreateThread"));
  work->self = h;
  if (ResumeThread(h) == static_cast<DWORD>(-1)) {
    const Error e = LastSysError("ResumeThread");
    TerminateThread(h, 1);  // it never ran: the work is still ours to free
    CloseHandle(h);
    return Fail(e);
  }
  (void)work.release();
  return Ok();
}

}  // namespace kelvo::platform
