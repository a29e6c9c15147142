#pragma once

#include <optional>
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
//
// `perm`, given only for files other users read (the publisher's site, served
// by a web server), replaces the owner-only rights: the permission bits are
// then exactly `perm`, whatever the umask, set on the temporary file before
// the rename, so the target is never seen with other rights and a failure to
// set them leaves the target unchanged.
Status WriteFileAtomic(const std::string& path, std::string_view data, std::optional<int> perm = std::nullopt);

}  // namespace kelvo::store
