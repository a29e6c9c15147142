#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "release/errors.h"
#include "trust/keys.h"

namespace kelvo::json {
class Record;
}  // namespace kelvo::json

namespace kelvo::update {

inline constexpr int64_t kManifestSchema = 1;
inline constexpr char kProductName[] = "kelvo-gateway";
// The largest channel file, whether fetched from the site or read back as a
// version folder's release.json.
inline constexpr int64_t kMaxChannelFileBytes = 1048576;
inline constexpr int64_t kMaxFileBytes = 536870912;
inline constexpr int64_t kMaxPartBytes = 26214400;
inline constexpr size_t kMaxPartPathBytes = 512;

// One downloadable piece of a file, relative to the update site's base.
struct Part {
  std::string Path;
  int64_t Size = 0;
  std::string SHA256;
};

// A file of a release: its final size and digest, how its joined parts are
// encoded ("identity" or "gzip") and the parts in file order.
struct File {
  std::string Name;
  int64_t Size = 0;
  std::string SHA256;
  std::string Encoding;
  std::vector<Part> Parts;
};

struct Platform {
  std::vector<File> Files;
};

// The newest published launcher.
struct LauncherInfo {
  std::string Version;
};

// A staged rollout: only this share of installations, a whole number from 1
// to 100, takes the release for now.
struct RolloutInfo {
  int64_t Percent = 0;
};

inline constexpr int64_t kFullRollout = 100;

// The signed description of one release.
struct Manifest {
  int64_t Schema = 0;
  std::string Product;
  std::string Channel;
  std::string Version;
  std::string Revision;
  std::string VeskVersion;
  Instant Published;
  bool AllowDowngrade = false;
  std::string MinLauncher;
  std::optional<LauncherInfo> Launcher;
  std::optional<RolloutInfo> Rollout;  // absent: every installation
  std::optional<Instant> Expires;      // absent: the channel file never goes stale
  std::map<std::string, Platform> Platforms;
};

// A fetched channel file: the verified manifest and the bytes exactly as
// received, which are stored as release.json.
struct Release {
  std::optional<::kelvo::update::Manifest> Manifest;
  std::string Raw;
};

// The gateway and vesk executables' file names for a platform: ".exe" is
// appended on "windows-" platforms.
std::string GatewayBinary(std::string_view platform);
std::string VeskBinary(std::string_view platform);

// The members of a manifest, in the order they are written: the one table
// both reading and writing use.
void ManifestFields(json::Record& r, Manifest* m);

// The files `manifest` lists for `platform`, or an invalid-update error when
// the release was not published for it.
Result<const std::vector<File>*> platformOf(const Manifest& manifest, std::string_view platform);

// Reads a manifest's JSON; rejects only what is not a manifest's shape.
Result<Manifest> ParseManifest(std::string_view bytes);

// Applies every acceptance rule to a parsed manifest; a null manifest is
// rejected too. Errors wrap ErrInvalidUpdate.
Status ValidateManifest(const Manifest* manifest, std::string_view expectedChannel);

// The share of installations that take the release: the rollout's percent,
// or 100 when the manifest has none.
int64_t RolloutPercent(const Manifest& m);

// Refuses a fetched manifest whose "expires" instant lies before `now`: a
// site that keeps serving an old signed file must not hold installations on
// it forever. Installed folders are never judged by this, only what is
// fetched. The error wraps ErrInvalidUpdate and asks for the clock to be
// checked, since a wrong clock refuses a good file too.
Status CheckExpiry(const Manifest& m, const Instant& now);

// Checks one platform's name and files.
Status validatePlatform(const std::string& name, const Platform& platform);

// Checks a part's path on the update site. The error is plain; the caller
// wraps it as an invalid update.
Status validatePartPath(std::string_view path);

}  // namespace kelvo::update
