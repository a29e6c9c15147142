/*
 * Settles whether a version folder holds the version expected of it, finds a platform's file list
 * in a manifest and clears staging entries. Both version readers verify the signature before they
 * compare versions, so ErrOtherVersion concerns a manifest that has already passed. One also
 * checks the listed files and hands them back open; the other reads release.json alone.
 */
#include "folders/installed.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "release/envelope.h"
#include "release/errors.h"

namespace kelvo::update {

const Error ErrOtherVersion = Error::New("a pasta guarda outra versão");

namespace {

// `found` is written on a mismatch alone, so after a match or an earlier failure the caller still
// sees its old value.
Status CheckVersion(const Manifest& m, std::string_view version, std::string* found) {
  if (m.Version == version) return Ok();
  if (found != nullptr) *found = m.Version;
  return Fail(Error::Wrap(Sprintf("release.json é da versão %s, não %s", m.Version, version), {ErrOtherVersion}));
}

}  // namespace

Result<VerifiedFolder> VerifyVersionFolder(const std::string& folder, std::string_view version,
                                           std::string_view platform, const KeySet& keys, std::string* found) {
  Result<VerifiedFolder> v = VerifyInstalledHeld(folder, platform, keys);
  if (!v) return Fail(v.error());
  if (Status st = CheckVersion(v->manifest, version, found); !st) return Fail(st.error());
  return v;
}

Result<Manifest> ReadVersionRelease(const std::string& folder, std::string_view version, const KeySet& keys) {
  Result<std::string> raw = platform::ReadFileLimited(platform::JoinPath(folder, kReleaseFileName), kMaxChannelFileBytes);
  if (!raw) return Fail(raw.error());
  Result<Manifest> m = VerifyEnvelopeWithKeys(*raw, "", keys);
  if (!m) return Fail(m.error());
  if (Status st = CheckVersion(*m, version, nullptr); !st) return Fail(st.error());
  return m;
}

// The pointer leads into `manifest`, which must outlive it.
Result<const std::vector<File>*> platformOf(const Manifest& manifest, std::string_view platform) {
  auto it = manifest.Platforms.find(std::string(platform));
  if (it == manifest.Platforms.end()) {
    return Fail(invalidf("a versão %s não foi publicada para %s", manifest.Version, platform));
  }
  return &it->second.Files;
}

Status CleanupDownloads(const std::string& versionsFolder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::ToFsPath(versionsFolder), ec);
  if (ec) {
    // A second look at the path tells a missing folder, which has nothing to clear, from one that
    // can't be listed.
    Result<platform::FileInfo> info = platform::Lstat(versionsFolder);
    if (!info && platform::IsNotExist(info.error())) return Ok();
    return Fail(Errorf("readdir %s: %s", versionsFolder, ec.message()));
  }
  std::optional<Error> first;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::FromFsPath(it->path().filename());
    if (!name.starts_with(kStagingPrefix)) continue;
    if (Status st = platform::RemoveAll(platform::JoinPath(versionsFolder, name)); !st && !first) first = st.error();
  }
  // A failed increment turns the iterator into the end one, so the loop stops and the error
  // surfaces here; an earlier removal failure takes precedence.
  if (ec && !first) first = Errorf("readdir %s: %s", versionsFolder, ec.message());
  if (first) return Fail(*first);
  return Ok();
}

}  // namespace kelvo::update
