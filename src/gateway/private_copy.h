#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "release/manifest.h"
#include "trust/keys.h"

// The private copies an elevated command line runs instead of the gateway in
// the versions folder, which the service account may change. Each copy lives
// in "<private root>/<sha256>/<gateway file>", named by the signed digest.
namespace kelvo::launcher {

// A verified private copy of `platform`'s gateway from `versionDir`: the
// folder's release.json must verify against `keys` and name `version`; a
// good copy already in the root is reused, anything else in the root is
// removed, and a new copy is hashed while written. A failure leaves no hash
// folder behind.
Result<std::string> privateGatewayCopy(const std::string& versionDir, std::string_view version,
                                       std::string_view platform, const std::string& privateRoot,
                                       const update::KeySet& keys);

// Creates the folder and its parents (0700 where there are modes) and checks
// that the path itself, not what a link points to, is a folder.
Status ensurePrivateDir(const std::string& folder);

// Copies `source` to `target` through a temporary file in `hashDir`, reading
// no more than the entry's size plus one byte and hashing in the same pass.
// A copy of another size or digest is an invalid update and is not kept.
Status copyHashed(const std::string& source, const std::string& hashDir, const std::string& target,
                  const update::File& entry);

}  // namespace kelvo::launcher
