#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvo::update {

// A parsed semantic version. Build metadata is kept as one text and never
// takes part in the order.
struct Version {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  std::vector<std::string> Pre;
  std::string Build;

  // -1, 0 or 1 as this version precedes, equals or follows `other` by
  // semantic-version precedence.
  int Compare(const Version& other) const;
};

// Every rejection by ParseVersion is exactly this error, never wrapped.
extern const Error ErrInvalidVersion;

// The release channels, in the order they are shown to users.
extern const std::vector<std::string> Channels;

// Parses MAJOR.MINOR.PATCH[-pre][+build] of at most 64 bytes, without
// trimming. On failure returns ErrInvalidVersion.
Result<Version> ParseVersion(std::string_view text);

// True when ParseVersion accepts the text.
bool ValidVersion(std::string_view text);

// True when the text is a valid version that may also name a folder under
// versions (no build metadata, only [0-9A-Za-z.-]).
bool ValidVersionDir(std::string_view text);

// True when the text is a valid version built from a modified source tree: a
// pre-release identifier or a build-metadata field is exactly "dirty".
bool IsDirtyBuild(std::string_view text);

// Orders any two texts: invalid texts are equal to each other and older than
// every valid version.
int CompareVersions(std::string_view a, std::string_view b);

// True when the name is exactly one of Channels.
bool ValidChannel(std::string_view name);

// The User-Agent sent to the update site, naming the launcher's version (or
// "dev" when it is not a valid version) and this build's platform.
std::string UserAgent(std::string_view launcherVersion);

}  // namespace kelvo::update
