/*
 * Decides whether a version may be published again with the given binaries, and which parts
 * already on the site can serve for it. The site's other files naming the version are gathered
 * first, then each platform's local sources are hashed and compared with what those files list. A
 * difference in bytes refuses the publication whether or not the file that shows it is signed by a
 * known key, while lending parts also needs a trusted signature and intact part files. The hashes
 * go back to the caller with the verdict, so what is written later can be held to what was judged
 * here.
 */
#include "same_version.h"

#include <limits>
#include <utility>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "release/envelope.h"
#include "release/version.h"
#include "site.h"
#include "site_check.h"
#include "trust/crypto.h"
#include "trust/hash_stream.h"

namespace kelvo::release {
namespace {

// A file on the site that publishes the version: another channel's file or
// the kept copy.
struct Place {
  std::string path;
  update::Manifest manifest;
  // Set when the envelope verifies with one of the caller's keys. An untrusted place can still
  // cause a refusal, but never fills Reuse.
  bool trusted = false;
};

// Holds the hash in the same lower-case hex form as the manifest's SHA256, so the two compare as
// plain strings.
struct Digest {
  int64_t size = 0;
  std::string sha256;
};

// Streams the file through the hash instead of loading it whole; the limit is the largest int64_t,
// so size alone refuses nothing. The size is the count of bytes hashed.
Result<Digest> digestOf(const std::string& path) {
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kRead);
  if (!f) return Fail(f.error());
  update::Sha256 hash;
  Result<int64_t> n = update::hashStream(update::FileSource(&*f), std::numeric_limits<int64_t>::max(), &hash);
  if (!n) return Fail(n.error());
  return Digest{*n, update::HexLower(hash.Finish())};
}

// Every file but `channel`'s own that publishes `version`. Launchers judge
// only signed files, but any file on the site may have been served: the
// signature decides only whose parts may be lent.
Result<std::vector<Place>> placesOf(const std::string& site, const std::string& channel, const std::string& version,
                                    const update::KeySet& trusted) {
  std::vector<std::string> paths;
  for (const std::string& c : update::Channels) {
    if (c != channel) paths.push_back(ChannelFilePath(site, c));
  }
  // The kept copy is looked at even when it came from `channel` itself, so publishing a version
  // again to the same channel is still compared with its earlier bytes.
  paths.push_back(ReleaseCopyPath(site, version));
  // Decides what an unreadable file means: with no folder for the version it is skipped, but once
  // the folder exists it stops the publication, because it might name this version with other
  // bytes.
  const bool folderExists = platform::Lstat(platform::JoinPath(site, VersionDir(version))).has_value();
  std::vector<Place> out;
  for (const std::string& path : paths) {
    if (!platform::Lstat(path).has_value()) continue;
    Result<std::string> raw = ReadChannelFile(path);
    Result<update::Manifest> m = raw ? UnverifiedManifest(*raw) : Fail(raw.error());
    if (!m) {
      if (!folderExists) continue;
      return Fail(Errorf("%s não se lê (%v): sem ele não se sabe se a versão %s já foi publicada com outros "
                         "arquivos; conserte-o ou dê --replace",
                         path, m.error(), version));
    }
    if (m->Version != version) continue;
    // A failed verification is not an error here; it just leaves the place untrusted.
    const bool vouched = update::VerifyEnvelopeWithKeys(*raw, "", trusted).has_value();
    out.push_back({path, std::move(*m), vouched});
  }
  return out;
}

// The name of the first file given whose bytes `published` does not list;
// empty when it lists them all.
std::string differing(const std::vector<update::File>& published, const std::map<std::string, Digest>& given) {
  for (const auto& [name, digest] : given) {
    bool same = false;
    for (const update::File& f : published) {
      // Name, size and hash must match within one entry. A file with the right name and size but
      // another hash counts as different, and its name is returned for the refusal message.
      same = same || (f.Name == name && f.Size == digest.size && f.SHA256 == digest.sha256);
    }
    if (!same) return name;
  }
  return "";
}

// Wraps the one platform in a manifest of its own so that CheckParts reads no other platform's
// parts. The platform must be in `m`, or at() throws. Paths pass through unchanged because only
// the emptiness of Bad matters.
bool partsIntact(const std::string& site, const update::Manifest& m, const std::string& platform) {
  update::Manifest one;
  one.Platforms[platform] = m.Platforms.at(platform);
  return CheckParts(one, FolderParts(site), [](const std::string& path) { return path; }).Bad.empty();
}

}  // namespace

Result<SameVersion> JudgeAgainstSite(const std::string& site, const std::string& channel, const std::string& version,
                                     const std::vector<PlatformSources>& sources, bool replace,
                                     const update::KeySet& trusted) {
  SameVersion out;
  if (replace) return out;
  Result<std::vector<Place>> places = placesOf(site, channel, version, trusted);
  if (!places) return Fail(places.error());
  for (const PlatformSources& s : sources) {
    std::vector<const Place*> naming;
    // These pointers go into `places`, which must stay unchanged while they are in use.
    for (const Place& p : *places) {
      if (p.manifest.Platforms.contains(s.Platform)) naming.push_back(&p);
    }
    // A platform that no place publishes is skipped before hashing, so its sources get no entry in
    // Judged.
    if (naming.empty()) continue;
    std::map<std::string, Digest> given;
    for (const auto& [source, name] : {std::pair{s.Gateway, update::GatewayBinary(s.Platform)},
                                       std::pair{s.Vesk, update::VeskBinary(s.Platform)}}) {
      Result<Digest> d = digestOf(source);
      if (!d) return Fail(d.error());
      out.Judged[source] = d->sha256;
      given[name] = *d;
    }
    // Every place is compared before any part is lent, so one place with other bytes refuses the
    // version even if another matches.
    for (const Place* p : naming) {
      const std::string name = differing(p->manifest.Platforms.at(s.Platform).Files, given);
      if (name.empty()) continue;
      return Fail(Errorf(
          "a versão %s já foi publicada para %s com outros bytes (%s difere) em %s: as partes de uma versão ficam "
          "em %s, as mesmas para todos os canais, e quem já a instalou ficaria com outros arquivos sob o mesmo "
          "número; publique os mesmos arquivos, uma versão nova, ou dê --replace",
          version, s.Platform, name, p->path, VersionDir(version)));
    }
    for (const Place* p : naming) {
      // The cheap tests come first, since partsIntact reads and hashes the part files. The first
      // trusted place with intact parts wins, and later ones are not read.
      if (p->trusted && !out.Reuse.contains(s.Platform) && partsIntact(site, p->manifest, s.Platform)) {
        out.Reuse[s.Platform] = p->manifest.Platforms.at(s.Platform).Files;
      }
    }
  }
  return out;
}

}  // namespace kelvo::release
