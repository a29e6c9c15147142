#pragma once

#include <string>

#include "store/paths.h"
#include "update/release_fixture.h"

namespace kelvo::testutil {

// Installs `version` under the layout as the supervisor would leave it: a
// version folder whose release.json, signed by `signer`, lists `gateway` as
// the gateway file of `platformKey`, named current in state.json (with
// `channel`). Returns the version folder.
std::string InstallVersion(const store::Paths& paths, const TestSigner& signer, const std::string& platformKey,
                           const std::string& version, const std::string& gateway, const std::string& channel = "");

// Names `version` current in state.json without touching any folder.
void SetCurrent(const store::Paths& paths, const std::string& version, const std::string& channel = "");

}  // namespace kelvo::testutil
