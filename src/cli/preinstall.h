#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "setup/install.h"
#include "store/paths.h"
#include "trust/keys.h"

// The install command's pre-download: an older installation is replaced
// only once the new one has its gateway.
namespace kelvo::launcher {

// How long the pre-download of an older installation may take.
inline constexpr Duration kPreinstallLimit = std::chrono::minutes(15);

// The bytes free on the volume of a folder (update::Client::FreeSpace).
using FreeSpaceFn = std::function<Result<int64_t>(const std::string& folder)>;

// Downloads and verifies the channel's gateway into the versions folder and
// makes it current, unless a verified current version is already there.
// `keys` null means TrustedKeys(); `freeSpace` empty means the system's
// answer.
kelvo::Status preinstallGateway(const Context& ctx, std::string_view channel, std::string_view updateURL,
                                const update::KeySet* keys, const svc::OutputFn& out, const store::Paths& paths,
                                const FreeSpaceFn& freeSpace = {});

}  // namespace kelvo::launcher
