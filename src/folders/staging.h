#pragma once

#include <string>

#include "base/error.h"

// An installation in progress lives in "<versions>/.download-<version>/"
// until it is verified and moved into place.
namespace kelvo::update {

inline constexpr char kStagingPrefix[] = ".download-";

// Removes every ".download-" staging folder left by an interrupted
// installation, and old version folders set aside during a replacement. A
// missing versions folder is fine; every entry is tried and the first
// failure is returned.
Status CleanupDownloads(const std::string& versionsFolder);

}  // namespace kelvo::update
