#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fetch/part_sink.h"
#include "fetch/reuse.h"
#include "release/manifest.h"
#include "site/client.h"

// Downloading a release's files into a folder, part by part.
namespace kelvo::update {

// Downloads every file of `platform` in `manifest` through `client` into
// `folder`, checking each part and each decompressed file's size and
// digest; an "identity" file is checked whole by the verification of the
// folder that follows. client.Progress is called after each part.
Status DownloadFiles(const Client& client, const Context& ctx, const Manifest& manifest, std::string_view platform,
                     const std::string& folder);

// Waits `d` unless `ctx` ends first; true when the context ended. The
// default is ctx.WaitFor; tests pass a recorder.
using RetryWaitFunc = std::function<bool(const Context& ctx, Duration d)>;

// Downloads one part into its place in a file, from `offset` on, through
// `sink`, with up to max(1, Attempts) attempts, waiting k × RetryWait before
// attempt k. A context that ends during a wait ends the call at once with an
// error wrapping both the last attempt's error and the context's; otherwise
// failures read "parte <path>: <last error>". After a failure the part's
// place holds unchecked bytes.
Status fetchPart(const Client& client, const Context& ctx, const Part& part, PartSink* sink, int64_t offset,
                 const RetryWaitFunc& wait = {});

// One attempt at a part within partTimeout(size): the body must have the
// declared size and SHA-256. Errors of get and write errors of the file
// come back unchanged.
Status fetchPartOnce(const Client& client, const Context& ctx, const Part& part, PartSink* sink, int64_t offset);

// DownloadFiles for `files`, first copying from `sources` what they
// have (reuse.h); `taken`, when given, receives what was copied.
Status downloadFiles(const Client& client, const Context& ctx, const std::vector<File>& files,
                     const std::string& folder, const std::vector<InstalledSource>& sources,
                     std::vector<ReusedFile>* taken);

}  // namespace kelvo::update
