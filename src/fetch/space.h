#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "release/manifest.h"

// Room on the disk for an installation, judged before it writes anything.
namespace kelvo::update {

// Kept free beyond what a staging needs, so that the log, the state and
// the rest of the machine still find room after the installation.
inline constexpr int64_t kSpaceMargin = int64_t{64} << 20;

// The most a staging of `files` holds at once: every file at its final
// size and, while the largest "gzip" file is being decompressed, its joined
// compressed parts beside it.
int64_t StagingNeed(const std::vector<File>& files);

// Fails with NoSpaceError when `free` (unknown when empty: then the
// installation goes ahead and the disk has its say) is less than `need`
// plus kSpaceMargin.
Status CheckSpace(const std::string& folder, const std::string& version, int64_t need,
                  std::optional<int64_t> free);

// "espaço insuficiente em <folder>: a versão <version> precisa de <need
// plus the margin> e há <free> livres", sizes in MiB; with `cause`, a write
// that found the disk full, which the error wraps.
Error NoSpaceError(const std::string& folder, const std::string& version, int64_t need, std::optional<int64_t> free,
                   const std::optional<Error>& cause = std::nullopt);

}  // namespace kelvo::update
