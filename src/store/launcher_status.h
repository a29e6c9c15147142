#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

namespace kelvo::store {

// What the running supervisor publishes about versions and update checks in
// "launcher.json"; the fields are also the file's members, in this order.
struct LauncherStatus {
  std::string LauncherVersion;
  std::string Channel;
  std::string Current;
  std::string Previous;
  std::optional<Instant> LastCheck;
  std::string LastCheckResult;  // "up-to-date", "updated", "failed" or "offline"
  std::string LastError;
  std::optional<Instant> NextCheck;
  std::optional<Instant> LastUpdate;
  bool LauncherOutdated = false;
  std::string LatestAvailable;
  std::vector<std::string> Bad;
  // Non-zero while the release named by LatestAvailable is held back here by
  // a staged rollout: the share of installations, in percent, that take it.
  // Written only when set, so older readers and older files are unaffected.
  int64_t LatestDeferredPercent = 0;
};

// Reads the record from the file's text with the lenient JSON rules (names
// matched ignoring case, unknown members ignored). Invalid JSON, a document
// that is not an object and members of the wrong type are errors.
Result<LauncherStatus> DecodeLauncherStatus(std::string_view text);

// The file's text: two-space indented JSON with HTML-safe escapes, instants
// at their own offset, empty optional members left out, and a final line
// feed.
std::string EncodeLauncherStatus(const LauncherStatus& status);

// Writes EncodeLauncherStatus's text to `path` atomically (mode 0644).
Status WriteLauncherStatus(const std::string& path, const LauncherStatus& status);

}  // namespace kelvo::store
