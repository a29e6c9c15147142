#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "cli.h"
#include "publish.h"

// Re-signing a published channel file with one member changed: the staged
// rollout's percent or the file's expiry. Each signing is a new publication
// (a later "published"), so that the file it replaces cannot pass for it;
// the rest of the manifest stays byte for byte what was published, so
// installations see the same release.
namespace kelvo::release {

// A channel file's lifetime: "30d", "1d12h", "36h", "90m". Whole days with
// "d", optionally followed by a duration text ("h", "m", "s"...), or a
// duration text alone; the total must be positive. `flag` names the option
// in the error.
Result<Duration> ParseLifetime(std::string_view text, std::string_view flag);

// A staged rollout's percent: a whole number from 1 to 100.
Result<int64_t> ParsePercent(std::string_view text, std::string_view flag);

struct ResignOptions {
  std::string Site;
  std::string Channel;
  std::string Seed;  // the 32-byte private seed (see ReadKeyFile)
  std::string KeyID;
  update::KeySet Trust;  // keys the written file must also verify with
  bool DryRun = false;   // check and sign, write nothing
  std::optional<int64_t> Percent;   // the new rollout percent
  bool AllowLower = false;          // a smaller percent than published is wanted
  std::optional<Duration> Expires;  // the new lifetime, counted from the new publication
  std::optional<Instant> Now;       // default: the machine's clock
};

// Reads "<site>/channels/<channel>.json", which must verify with the signing
// key given (a file altered on the site is never signed anew) and be in the
// form publish writes (members this tool does not know would be lost), sets
// the percent and/or the expiry and a new publication instant (Now, or a
// second past the channel's own when Now is not later), checks the result as
// the launcher would, signs it and replaces the file atomically. A lower percent than the
// published one (absent counts as 100) is refused unless AllowLower.
Result<Published> Resign(const ResignOptions& o);

// "rollout --site S --channel C --percent P --key FILE [--id ID] [--trust K=B64]... [--allow-lower] [--dry-run]".
int RunRollout(const std::vector<std::string>& args, ToolOutput* io);

// "resign --site S --channel C --expires DURATION --key FILE [--id ID] [--trust K=B64]... [--dry-run]".
int RunResign(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
