/*
 * Decides whether a process runs by opening its id for SYNCHRONIZE and polling the handle without
 * waiting.
 */
#include <windows.h>

#include "platform/handles_windows.h"
#include "support/pid_alive.h"

namespace kelvo::testutil {

bool ProcessAlive(int pid) {
  platform::UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h) return false;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace kelvo::testutil
