/*
 * Copies the launcher's state and its earliest planned check into the status record and writes
 * that to disk; a failed write is logged as a warning and not passed on.
 */
#include "store/launcher_status.h"
#include "supervisor/launcher.h"
#include "supervisor/schedule.h"

namespace kelvo::launcher {

void Launcher::writeStatus() {
  status.Current = st.Current;
  status.Previous = st.Previous;
  status.Bad = st.Bad.value_or(std::vector<std::string>{});
  // With no instant set, NextCheck keeps the value it had.
  if (const Instant next = nextCheck(nightlyAt, retryAt, checkRetryAt); !next.IsZero()) status.NextCheck = next;
  if (auto r = store::WriteLauncherStatus(store::LauncherStatusFile(o.Paths), status); !r) {
    log->Warn("falha ao gravar launcher.json", {{"erro", r.error()}});
  }
}

}  // namespace kelvo::launcher
