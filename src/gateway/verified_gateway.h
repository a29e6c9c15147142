#pragma once

#include <optional>
#include <string>
#include <utility>

#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"

namespace kelvo::launcher {

// A gateway executable that passed its checks. When it was verified in
// place, the version folder and its files are still open as verification
// left them, so nothing can change them before the gateway has started
// (fs/open_nofollow.h says what each platform guarantees); a private
// copy holds nothing, since only administrators can change it.
struct VerifiedGateway {
  VerifiedGateway() = default;
  // A gateway known by its path alone, with nothing held.
  VerifiedGateway(std::string p) : path(std::move(p)) {}
  VerifiedGateway(std::string p, update::VerifiedFolder f) : path(std::move(p)), folder(std::move(f)) {}

  std::string path;
  std::optional<update::VerifiedFolder> folder;
  // The gateway's working folder; empty keeps the caller's.
  std::string workDir;

  // The open executable, when verification kept it; nullptr otherwise.
  const platform::File* image() const { return folder ? folder->Find(platform::BaseName(path)) : nullptr; }
};

}  // namespace kelvo::launcher
