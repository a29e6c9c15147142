#pragma once

#include <optional>

#include "base/error.h"
#include "store/launcher_status.h"
#include "store/paths.h"

namespace kelvo::store {

// The largest "launcher.json" that is read; the supervisor's files are far
// smaller, so anything bigger is not one of them.
inline constexpr size_t kMaxLauncherStatusSize = 64 * 1024;

// Reads the supervisor's "launcher.json" in Data. A missing file is no record
// and no error; a file over 64 KiB or one that does not decode is an error.
Result<std::optional<LauncherStatus>> ReadLauncherStatus(const Paths& paths);

// Asks the running supervisor for an update check by writing "update.request"
// in Data. Data must already exist: its absence (the product was never
// installed) is returned as the file system reported it, and nothing is
// created.
Status RequestUpdateCheck(const Paths& paths);

}  // namespace kelvo::store
