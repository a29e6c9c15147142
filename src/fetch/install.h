#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "fetch/reuse.h"
#include "release/manifest.h"
#include "site/client.h"

// Installing a release as a version folder: staging, downloading or copying
// its files, verifying the staged folder and moving it into place.
namespace kelvo::update {

// The installed versions an installation may copy from (folder names in
// the versions folder, such as the current and the previous version; empty
// names are skipped), and what it took from them.
struct InstallReuse {
  std::vector<std::string> Installed;
  std::vector<ReusedFile> Taken;
  // Time spent verifying the staged folder, the rest of the installation
  // being the copies and the download.
  Duration Verification{};
};

// Downloads, verifies and installs `release` for `platform` through
// `client` as "<versionsFolder>/<version>" and returns that folder. On
// failure nothing new is left behind, and an existing folder of the same
// version stays whole: it is renamed aside before the new one moves in and
// put back if that fails. With `reuse`, a file whose size and SHA-256 an
// installed version that verifies lists too is copied from there, hashed
// on the way, instead of downloaded; so is an "identity"
// part that the same-named file of such a version has at the same offset
// with the same digest. A copy that does not match is downloaded as
// usual, and the staged folder is verified the same way either way.
Result<std::string> InstallVersion(const Client& client, const Context& ctx, const std::string& versionsFolder,
                                   const Release* release, std::string_view platform,
                                   InstallReuse* reuse = nullptr);

}  // namespace kelvo::update
