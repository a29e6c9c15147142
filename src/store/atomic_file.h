#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo::store {

// Replaces or creates the file at `path` with exactly `data`: a reader in
// another process sees the old file or the new one, never a partial one. The
// file is written under a unique temporary name in the same folder, flushed
// to stable storage and renamed over the target. On failure the target is
// unchanged and the temporary file is gone. The file is readable and
// writable by its owner only (on POSIX; on Windows it takes the folder's
// rights).
Status WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace kelvo::store
