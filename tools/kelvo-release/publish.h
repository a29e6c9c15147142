#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "release/manifest.h"
#include "trust/keys.h"

// The publishing side of releases: key files, parts on a site folder and the
// signed channel file. The launcher only ever reads what this writes.
namespace kelvo::release {

// Parts are as large as a manifest allows unless asked otherwise.
inline constexpr int64_t kDefaultPartSize = update::kMaxPartBytes;

// A private key file holds the 32-byte Ed25519 seed in standard Base64 and a
// line feed. Reads one, tolerating surrounding white space.
Result<std::string> ReadKeyFile(const std::string& path);

// Makes a new key pair, writes the seed to `path` (owner-only, never over an
// existing file) and returns the public half as "<keyId>=<base64>".
Result<std::string> Keygen(const std::string& path, std::string_view keyID);

struct PublishOptions {
  std::string Site;     // the site's root folder
  std::string Seed;     // the 32-byte private seed (see ReadKeyFile)
  std::string KeyID;
  std::string Channel;
  std::string Version;
  std::string Platform;
  std::string Gateway;  // source file of the gateway executable
  std::string Vesk;     // source file of the vesk executable
  bool Gzip = false;
  int GzipLevel = 9;
  int64_t PartSize = kDefaultPartSize;
  bool AllowDowngrade = false;
  std::string MinLauncher;
  std::string Launcher;  // newest launcher version; empty leaves it out
  std::string Revision;
  std::string VeskVersion;
  std::optional<Instant> Published;  // default: now, UTC, whole seconds
  std::optional<int64_t> Rollout;    // percent of installations; unset: all
  std::optional<Duration> Expires;   // lifetime of the channel file from Published; unset: none
};

struct Published {
  update::Manifest Manifest;
  std::string ChannelFile;  // path of channels/<channel>.json
  std::string Raw;          // the channel file's bytes
};

// Writes the parts under "<site>/v/<version>/<platform>/" and then replaces
// "<site>/channels/<channel>.json" atomically with the signed envelope. The
// manifest must pass the launcher's own checks first; on any failure the
// channel file is untouched and the parts this call created are removed.
Result<Published> Publish(const PublishOptions& opts);

// Replaces a channel file atomically, readable by the web server.
Status WriteChannelFile(const std::string& path, const std::string& raw);

// The keys a check trusts, from every "--key <keyId>=<base64>" given: all of
// them, so a channel file signed with a new key verifies while the old one is
// still listed. A malformed or refused key, or one id given twice with
// different keys, is an error (a usage error for the caller).
Result<update::KeySet> ParseKeyFlags(const std::vector<std::string>& texts);

}  // namespace kelvo::release
