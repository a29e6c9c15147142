#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "update/client.h"
#include "update/manifest.h"

// The steps of Client::DownloadFiles, exposed to the module's tests.
namespace kelvo::update {

// Waits `d` unless `ctx` ends first; true when the context ended. The
// default is ctx.WaitFor; tests pass a recorder.
using RetryWaitFunc = std::function<bool(const Context& ctx, Duration d)>;

// Downloads one part with up to max(1, Attempts) attempts, waiting
// k × RetryWait before attempt k. A context that ends during a wait ends
// the call at once with an error wrapping both the last attempt's error and
// the context's; otherwise failures read "parte <path>: <last error>".
Result<std::string> fetchPart(const Client& client, const Context& ctx, const Part& part,
                              const RetryWaitFunc& wait = {});

// One attempt at a part within partTimeout(size): the body must have the
// declared size and SHA-256. Errors of get come back unchanged.
Result<std::string> fetchPartOnce(const Client& client, const Context& ctx, const Part& part);

// Assembles one file in `folder` from its parts through "<name>.tmp" (and
// "<name>.gz.tmp" for gzip), checks its final size and digest and renames
// it to its name. `progress` gets each part's size once it is written. The
// ".gz.tmp" file is always removed, the ".tmp" file on failure.
Status downloadFile(const Client& client, const Context& ctx, const std::string& folder,
                    const std::function<void(int64_t)>& progress, const File& file);

}  // namespace kelvo::update
