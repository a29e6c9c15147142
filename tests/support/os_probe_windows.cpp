/*
 * Answers tests' questions about processes and pipe handles through Win32 calls. A process is
 * opened by id for the length of one call, while the probe keeps its two pipe handles as integers,
 * with -1 for none. CloseWriteEnd has to run before WriteEndHeldElsewhere, because this process's
 * own writing handle would otherwise count as a remaining writer.
 */
#include <windows.h>

#include "platform/handles_windows.h"
#include "support/os_probe.h"

namespace kelvo::testutil {
namespace {

HANDLE H(long long v) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v)); }

}  // namespace

bool ProcessAlive(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  // A zero timeout polls: the handle becomes signalled once the process has ended.
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

void KillProcess(int pid) {
  platform::UniqueHandle h(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (h) TerminateProcess(h.get(), 137);
}

InheritProbe::InheritProbe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (CreatePipe(&r, &w, &sa, 0)) {
    read_ = reinterpret_cast<intptr_t>(r);
    write_ = reinterpret_cast<intptr_t>(w);
  }
}

InheritProbe::~InheritProbe() {
  CloseWriteEnd();
  if (read_ != -1) CloseHandle(H(read_));
}

void InheritProbe::CloseWriteEnd() {
  if (write_ != -1) CloseHandle(H(write_));
  write_ = -1;
}

bool InheritProbe::WriteEndHeldElsewhere() const {
  DWORD avail = 0;
  // With every writer gone the pipe reports ERROR_BROKEN_PIPE.
  return PeekNamedPipe(H(read_), nullptr, 0, nullptr, &avail, nullptr) != 0;
}

}  // namespace kelvo::testutil
