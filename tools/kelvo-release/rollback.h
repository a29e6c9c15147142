#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "cli.h"
#include "publish.h"

// Pulling a bad release back: the channel names an earlier version again,
// marked so that launchers that took the later one return to it.
namespace kelvo::release {

struct RollbackOptions {
  std::string Site;
  std::string Channel;
  std::string To;        // the version to go back to
  std::string Seed;      // the 32-byte private seed
  std::string KeyID;
  update::KeySet Trust;  // keys the written file must also verify with; the kept copy may verify with them too
  bool DryRun = false;
  std::vector<std::string> DropPlatforms;  // platforms of the current release the version may lack
  std::optional<Duration> Expires;  // lifetime from the new "published"; unset: the version's own, if it had one
  std::optional<Instant> Now;       // default: the machine's clock
};

// Reads the channel file kept as "<site>/v/<To>/release.json", which must
// verify with the signing key or a Trust key, checks that every part it
// names is on the site (size and SHA-256), and publishes its manifest on
// the channel with "allowDowngrade", a "published" later than the current
// channel file's (NextPublished) and no staged rollout (every installation
// that took the later version must come back). A version without a platform
// of the channel's current release is refused unless it is in
// DropPlatforms, as publish refuses it. The file is checked as a launcher
// would, then replaces the channel file.
Result<Published> Rollback(const RollbackOptions& o);

// "rollback --site S --channel C --to VERSION --key FILE [--id ID] [--trust K=B64]... [--expires D]
// [--drop-platform P]... [--dry-run]".
int RunRollback(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
