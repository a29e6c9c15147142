#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli.h"

// What a site holds and the removal of versions no channel needs any more.
namespace kelvo::release {

// A version folder of the site: its bytes and the channels that name it.
struct SiteVersion {
  std::string Version;
  int64_t Bytes = 0;
  std::vector<std::string> Channels;
};

// Every version folder of the site, newest first, with the channels whose
// file names it. Fails when a channel file does not read: which versions are
// in use would then be unknown.
Result<std::vector<SiteVersion>> VersionsInUse(const std::string& site);

struct PruneResult {
  std::vector<std::string> Removed;  // version folders (in a dry run: that would be)
  std::vector<std::string> Kept;     // versions no channel names, kept as the newest `keep`
};

// Removes the version folders no channel names beyond the newest `keep` of
// them; a version a channel names is never removed, nor anything that is not
// a version folder. Nothing is removed in a dry run.
Result<PruneResult> Prune(const std::string& site, int64_t keep, bool dryRun);

// "list --site FOLDER [--json]".
int RunList(const std::vector<std::string>& args, ToolOutput* io);

// "prune --site FOLDER --keep N [--dry-run]".
int RunPrune(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
