#pragma once

namespace kelvo::testutil {

// True while a process with this id runs (a zombie waiting to be reaped
// counts as ended).
bool ProcessAlive(int pid);

}  // namespace kelvo::testutil
