#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/file.h"
#include "release/manifest.h"
#include "trust/keys.h"

// Copying files and parts of a new version from installed versions instead
// of downloading them. The installed folders are writable by the service,
// so nothing there is trusted: a folder counts only when its release.json
// verifies, every read goes through a handle opened without following
// links, and every byte copied is hashed on the way and compared with the
// digest the new, verified manifest gives it.
namespace kelvo::update {

// A file an installation took from an installed version instead of
// downloading it: whole, or some of its parts.
struct ReusedFile {
  std::string Name;   // the file in the new version
  std::string From;   // the installed version it was copied from
  int64_t Bytes = 0;  // bytes that were not downloaded (of its parts, as published)
  int Parts = 0;      // parts taken; 0 when the whole file was copied
  int Of = 0;         // parts of the file
};

// An installed version whose release.json verifies for the platform.
struct InstalledSource {
  std::string Version;
  std::string Folder;
  std::vector<File> Files;  // the platform's files, from its verified release.json
};

// The versions among `names` (entries of `versionsFolder`) that verify as
// installed folders (VerifyInstalledWithKeys) and whose release.json, read
// without following links, verifies against `keys` and lists `platform`.
// The others are left out: they are merely not copied from, and so is a
// version whose manifest offers nothing of `wanted`, which then costs no
// verification.
std::vector<InstalledSource> installedSources(const std::string& versionsFolder, const std::vector<std::string>& names,
                                              std::string_view platform, const KeySet& keys,
                                              const std::vector<File>& wanted);

// Copies the whole of `file` from a source listing a file of the same size
// and SHA-256 into `out` (empty, at its start). True when a copy matched;
// `from` then names the version. A copy that did not match leaves `out`
// with bytes the caller must discard.
Result<bool> copyWholeFile(const std::vector<InstalledSource>& sources, const File& file, platform::File* out,
                           std::string* from);

// For an "identity" file: copies into `out`, at their offsets, the parts
// that the same-named "identity" file of a source has at the same offset
// with the same size and SHA-256, each checked by its digest. `local[i]` is
// set for each part taken, and the result lists what came from where.
Result<std::vector<ReusedFile>> copyMatchingParts(const std::vector<InstalledSource>& sources, const File& file,
                                                  platform::File* out, std::vector<bool>* local);

// One line for the log: "vesk-server.exe de 1.0.0, kelvo-gateway.exe (3 de 7
// partes) de 1.0.0".
std::string DescribeReused(const std::vector<ReusedFile>& taken);

}  // namespace kelvo::update
