#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fs/file.h"
#include "setup/install.h"

// The files an installation copies: the launcher staged beside its final
// place, each copy checked by its digest.
namespace kelvo::svc {

// The running executable with links resolved; the unresolved path when
// resolving fails.
Result<std::string> currentExecutable();

// The two paths name the same file once cleaned, regardless of letter case.
bool samePath(std::string_view a, std::string_view b);

// Copies `source` to "<folder>/<name>.new" (verified) and returns (staged,
// final). When `source` already is the final file the staged path is empty
// and nothing is copied.
Result<std::pair<std::string, std::string>> stageFile(const std::string& source, const std::string& folder,
                                                      const std::string& name, int mode);

// Opens what stageFileFrom copies.
using SourceOpener = std::function<Result<platform::File>()>;

// stageFile copying what `open` hands back, opened once and only when a copy
// is needed; `source` names it for the in-place test and the messages.
// Install passes the running image (platform::OpenRunningImage), so the bytes
// installed are the ones the elevated process was started from, whatever its
// path leads to by now.
Result<std::pair<std::string, std::string>> stageFileFrom(const std::string& source, const SourceOpener& open,
                                                          const std::string& folder, const std::string& name,
                                                          int mode);

// Copies a file, then reads the copy back and compares SHA-256 digests:
// "cópia corrompida (sha256 diferente)" when they differ.
Status copyVerified(const std::string& source, const std::string& dest, int mode);

// copyVerified with the read-back hash taken by `readBack` (fileSHA256 in
// copyVerified), so that a test can see what a copy that changed on disk gives.
Status copyVerifiedWith(const std::string& source, const std::string& dest, int mode,
                               const std::function<Result<std::string>(const std::string&)>& readBack);

// copyVerified from a source that is already open, read to its end from
// where it stands; the copy and its digest come from that one handle.
Status copyVerifiedFrom(platform::File& source, const std::string& dest, int mode,
                               const std::function<Result<std::string>(const std::string&)>& readBack);

// The SHA-256 of a whole file, in lowercase hexadecimal.
Result<std::string> fileSHA256(const std::string& path);

// Removes the staged file, if there is one; errors are ignored.
void discardStaged(const std::string& staged);

// Removes the legacy executables (and their ".new" leftovers) from `folder`,
// one line per file removed or not removable, a removal line naming
// `versions` as where the versions are now. Never fails.
void removeLegacyBinaries(const std::string& folder, const std::vector<std::string>& names, const OutputFn& out,
                          const std::string& versions);


// Renames `staged` over `final`, retrying 50, 100, then every 200 ms until
// `limit` has passed since the first attempt. An empty staged path is a
// success with nothing done.
Status commitFile(const std::string& staged, const std::string& final, Duration limit, const Hooks& hooks = {});

}  // namespace kelvo::svc
