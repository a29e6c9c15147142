#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/file.h"
#include "release/manifest.h"
#include "trust/keys.h"

// Checking installed version folders: "<versions>/<version>/" holds the
// platform's files and "release.json", the signed channel file they came
// from. Installing one is InstallVersion (fetch/install.h).
namespace kelvo::update {

inline constexpr char kReleaseFileName[] = "release.json";

// Checks an installed folder: its release.json must verify against `keys`
// (any channel) and every file its manifest lists for `platform` must be a
// regular file of the listed size and SHA-256. Unlisted files are ignored.
// A missing or unreadable release.json is a plain file-system error.
Result<Manifest> VerifyInstalledWithKeys(const std::string& folder, std::string_view platform, const KeySet& keys);

// An installed folder that passed VerifyInstalledHeld, with the folder and
// every listed file still open: while they are held they stay what was
// checked (on Windows nobody can write, rename or delete them; see
// fs/open_nofollow.h for POSIX), so a caller can start the gateway
// from them with nothing changed in between.
struct VerifiedFolder {
  Manifest manifest;
  platform::File folder;
  std::vector<platform::File> files;  // in the manifest's order
  // The open file called `name`, or nullptr.
  const platform::File* Find(std::string_view name) const;
};

// VerifyInstalledWithKeys that keeps what it checked open. The folder, its
// release.json and every file are opened without following links and each
// file is checked through the handle it is hashed from.
Result<VerifiedFolder> VerifyInstalledHeld(const std::string& folder, std::string_view platform, const KeySet& keys);

// Wrapped by the error of a folder that verifies but holds another version
// than the one its name promises.
extern const Error ErrOtherVersion;

// VerifyInstalledHeld for the folder that should hold `version`. A folder
// whose release.json names another version fails with "release.json é da
// versão <found>, não <version>", wrapping ErrOtherVersion; `found`, when
// given, then receives the version it names.
Result<VerifiedFolder> VerifyVersionFolder(const std::string& folder, std::string_view version,
                                           std::string_view platform, const KeySet& keys,
                                           std::string* found = nullptr);

// Only the release.json of the folder that should hold `version`, read up
// to the channel-file limit (a longer one is "release.json grande demais")
// and verified against `keys`, with the same version check and error as
// VerifyVersionFolder; the files are not looked at.
Result<Manifest> ReadVersionRelease(const std::string& folder, std::string_view version, const KeySet& keys);

// Checks one file on disk against a manifest record: a regular file (links
// are not followed), of the listed size and digest, all through the one
// handle it is hashed from. Rejections wrap ErrInvalidUpdate; open and read
// errors come back unchanged.
Status VerifyFile(const std::string& path, const File& file);

// VerifyFile that hands back the checked file, still open.
Result<platform::File> VerifyFileHeld(const std::string& path, const File& file);

}  // namespace kelvo::update
