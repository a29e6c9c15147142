#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "key_file.h"
#include "release/manifest.h"
#include "site.h"
#include "trust/keys.h"

// The publishing side of releases: parts on a site folder and the signed
// channel file. The launcher only ever reads what this writes.
namespace kelvo::release {

// Parts are as large as a manifest allows unless asked otherwise.
inline constexpr int64_t kDefaultPartSize = update::kMaxPartBytes;

// The two programs of one platform of a release.
struct PlatformSources {
  std::string Platform;
  std::string Gateway;  // source file of the gateway executable
  std::string Vesk;     // source file of the vesk executable
};

struct PublishOptions {
  std::string Site;     // the site's root folder
  std::string Seed;     // the 32-byte private seed
  std::string KeyID;
  std::string Channel;
  std::string Version;
  std::string Platform;
  std::string Gateway;  // source file of the gateway executable
  std::string Vesk;     // source file of the vesk executable
  std::vector<PlatformSources> MorePlatforms;  // published together with Platform
  bool Gzip = false;
  int GzipLevel = 9;
  int64_t PartSize = kDefaultPartSize;
  // Marks the release as one launchers install even over a newer version;
  // in a strict publication it also lets a lower version be published.
  bool AllowDowngrade = false;
  std::string MinLauncher;
  std::string Launcher;  // newest launcher version; empty leaves it out
  std::string Revision;
  std::string VeskVersion;
  // Default: NextPublished of the current channel file's and now. A strict
  // publication refuses one not later than the current file's.
  std::optional<Instant> Published;
  std::optional<int64_t> Rollout;    // percent of installations; unset: all, or the version's own
  std::optional<Duration> Expires;   // lifetime of the channel file from Published; unset: none, or the version's own

  // The refusals of the command line (see Publish). Tests that build
  // fixture releases on purpose leave them off.
  bool Strict = false;
  bool Replace = false;                    // the same version and platform may be published again
  std::vector<std::string> DropPlatforms;  // platforms a new version may leave out
  update::KeySet Trust;                    // keys the written file must also verify with
  bool DryRun = false;                     // compute everything, write nothing
  // Told (bytes read, bytes in total) as the sources are read.
  std::function<void(int64_t done, int64_t total)> Progress;
};

struct Published {
  update::Manifest Manifest;
  std::string ChannelFile;  // path of channels/<channel>.json
  std::string Raw;          // the channel file's bytes
  std::string Previous;     // the version the channel carried before; empty: none
  std::vector<std::string> Written;  // files written (in a dry run: that would be), the channel file last
  std::vector<std::string> Reused;   // platforms whose parts, the same bytes, were already on the site
};

// The "published" of a channel file that replaces one published at
// `current`: launchers take a channel file only when it is published
// strictly later than the last they saw, so the later of `now` and a second
// after `current`, in whole seconds UTC. A zero `current` (no file yet)
// gives `now`. Every command that writes a channel file takes its instant
// from here.
Instant NextPublished(const Instant& current, const Instant& now);

// Refuses a release of `version` with `platforms` on `channel` that would
// leave out a platform of the channel's `current` release (null: none)
// unless it is named in `drop`, and a `drop` entry the current release
// lacks or `platforms` has. `instead` opens the advice before
// "--drop-platform P" in the refusal.
Status CheckKeptPlatforms(const std::string& channel, const update::Manifest* current, const std::string& version,
                          const std::vector<std::string>& platforms, const std::vector<std::string>& drop,
                          std::string_view instead);

// Writes the parts under "<site>/v/<version>/<platform>/", the signed
// channel file as "<site>/v/<version>/release.json" and then, last, replaces
// "<site>/channels/<channel>.json" atomically with it.
//
// When the channel already carries the version, the given platforms are
// added to it or replace its own, and the others, the rollout and the expiry
// stay (an option given replaces the member). The current channel file must
// verify with the signing key or a Trust key before it is built upon.
//
// Strict publications also refuse a lower version than the channel's unless
// AllowDowngrade, the same version and platform again unless Replace, a new
// version without a platform the current one has unless it is in
// DropPlatforms, a Published not later than the current file's, and sources
// that are not programs of their platform. They judge the version against
// the rest of the site too (see JudgeAgainstSite): the same bytes reuse the
// parts already there, other bytes are refused unless Replace.
//
// Every check, the launcher's own rules included, runs before the first
// byte is written; on any failure the channel file is untouched and the
// parts this call created are removed.
Result<Published> Publish(const PublishOptions& opts);

// The signing key of a publication's options.
Result<SigningKey> KeyOf(const PublishOptions& opts);

}  // namespace kelvo::release
