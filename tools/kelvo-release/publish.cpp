/*
 * Publishes a version to a channel: reads and verifies the current release, builds the new
 * manifest from it, checks the sources, writes their parts, then signs and writes the manifest.
 * The checks come first so that most mistakes stop before any write. After that, CreatedFiles
 * removes new parts on every early return until the channel file is in place. Strict mode adds the
 * comparison with the current release, the program check and the reuse of files already on the
 * site. A dry run goes through the same steps, including reading and signing.
 */
#include "publish.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "part_writer.h"
#include "platform/sys_error.h"
#include "program_check.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "release/version.h"
#include "same_version.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

// Parts written so far are removed unless the publication completes; parts
// that already existed belong to earlier publications and stay.
class CreatedFiles {
 public:
  // Runs on each return of Publish. Removal errors are ignored, as the error that ended the
  // publication is the one to report.
  ~CreatedFiles() {
    if (committed_) return;
    for (const std::string& p : paths_) (void)platform::RemoveFile(p);
  }
  void Add(const std::vector<std::string>& paths) { paths_.insert(paths_.end(), paths.begin(), paths.end()); }
  void Commit() { committed_ = true; }

 private:
  std::vector<std::string> paths_;
  bool committed_ = false;
};

std::vector<PlatformSources> allSources(const PublishOptions& o) {
  std::vector<PlatformSources> all;
  // One of the two fields is enough to add the entry, so a half-filled one reaches the checks
  // instead of being dropped unnoticed.
  if (!o.Platform.empty() || !o.Gateway.empty()) all.push_back({o.Platform, o.Gateway, o.Vesk});
  all.insert(all.end(), o.MorePlatforms.begin(), o.MorePlatforms.end());
  return all;
}

// A platform's source files with the names the manifest gives them, the
// gateway first.
std::vector<std::pair<std::string, std::string>> filesOf(const PlatformSources& s) {
  return {{s.Gateway, update::GatewayBinary(s.Platform)}, {s.Vesk, update::VeskBinary(s.Platform)}};
}

// The size of a source file; links are followed, as a build may hand over one.
// A size no launcher takes is refused here, where the source can be named.
Result<int64_t> sourceSize(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = platform::ToFsPath(path);
  if (!std::filesystem::is_regular_file(p, ec)) {
    // An error here means that the path could not be examined; without one, it exists as something
    // else, such as a folder.
    if (ec) return Fail(platform::SysError(path, ec));
    return Fail(Errorf("%s não é um arquivo comum", path));
  }
  const auto size = static_cast<int64_t>(std::filesystem::file_size(p, ec));
  // Must come before the range check, because a failed file_size returns a value that is not a
  // size.
  if (ec) return Fail(platform::SysError(path, ec));
  if (size < 1 || size > update::kMaxFileBytes) {
    return Fail(Errorf("%s: tamanho inválido (%d bytes; o lançador aceita de 1 a %d)", path, size,
                       update::kMaxFileBytes));
  }
  return size;
}

// The channel's current release, trusted only when the signing key or a
// Trust key vouches for it: its members are signed anew.
Result<std::optional<update::Manifest>> readCurrent(const PublishOptions& o, const SigningKey& key) {
  const std::string path = ChannelFilePath(o.Site, o.Channel);
  // No channel file means a first publication and gives an empty optional. A file that exists but
  // cannot be read or verified is an error instead, since treating it as absent would drop its
  // other platforms.
  if (!platform::Lstat(path).has_value()) return std::optional<update::Manifest>{};
  Result<std::string> raw = ReadChannelFile(path);
  if (!raw) return Fail(Errorf("%s: %w", path, raw.error()));
  update::KeySet keys = o.Trust;
  // Works on a copy of Trust, where the signing key replaces an entry with the same id.
  keys[key.ID] = key.Public;
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, o.Channel, keys);
  if (!m) {
    return Fail(Errorf(
        "%s: o canal atual não confere com a chave de assinatura nem com as de --trust, e não será a base da "
        "publicação: %w",
        path, m.error()));
  }
  return std::optional<update::Manifest>(std::move(*m));
}

update::Manifest newManifest(const PublishOptions& o, const Instant& published) {
  update::Manifest m;
  m.Schema = update::kManifestSchema;
  m.Product = update::kProductName;
  m.Channel = o.Channel;
  m.Version = o.Version;
  m.Published = published;
  return m;
}

// The manifest the publication starts from: the channel's own when it
// carries the version, so that its other platforms, rollout and expiry stay.
update::Manifest startingManifest(const PublishOptions& o, const std::optional<update::Manifest>& current) {
  const Instant published =
      o.Published ? *o.Published : NextPublished(current ? current->Published : Instant(), Instant::Now());
  // For the same version the current manifest is the base, so an option left empty keeps the value
  // already published. For another version, empty options stay empty and nothing is carried over.
  const bool same = current && current->Version == o.Version;
  update::Manifest m = same ? *current : newManifest(o, published);
  // Renewed even for the same version, because launchers accept only a later publication time.
  m.Published = published;
  // Once set for a version, the permission survives publishing that version again without the
  // option.
  m.AllowDowngrade = m.AllowDowngrade || o.AllowDowngrade;
  if (!same || !o.Revision.empty()) m.Revision = o.Revision;
  if (!same || !o.VeskVersion.empty()) m.VeskVersion = o.VeskVersion;
  if (!same || !o.MinLauncher.empty()) m.MinLauncher = o.MinLauncher;
  if (!o.Launcher.empty()) m.Launcher = update::LauncherInfo{o.Launcher};
  if (o.Rollout) m.Rollout = update::RolloutInfo{*o.Rollout};
  // Counted from the publication time set above, not from the clock. Without the option, a
  // repeated version keeps its old expiry, which checkSources refuses if it has passed.
  if (o.Expires) m.Expires = m.Published.Add(*o.Expires);
  return m;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The refusals that protect installations from a publisher's slip.
Status checkAgainstCurrent(const PublishOptions& o, const std::vector<PlatformSources>& sources,
                           const std::optional<update::Manifest>& current) {
  std::vector<std::string> given;
  for (const PlatformSources& s : sources) given.push_back(s.Platform);
  const std::string cur = current ? current->Version : "";
  // An equal time is refused too. This applies only to a time given by hand, as NextPublished
  // already gives a later one.
  if (current && o.Published && *o.Published <= current->Published) {
    return Fail(Errorf("--published %s não é posterior ao %s do canal %s: os lançadores só aceitam uma publicação "
                       "posterior à que já viram; dê um instante posterior ou deixe sem --published",
                       FormatRFC3339(*o.Published), FormatRFC3339(current->Published), o.Channel));
  }
  if (current && cur == o.Version) {
    if (!o.DropPlatforms.empty()) {
      return Fail(Errorf("--drop-platform só vale para uma versão nova; o canal %s já está na %s", o.Channel, cur));
    }
    // Adding a platform to the current version needs no --replace. If 1.2.0 is out for
    // linux-amd64, publishing 1.2.0 for windows-amd64 passes, but linux-amd64 again does not.
    for (const std::string& p : given) {
      if (current->Platforms.contains(p) && !o.Replace) {
        return Fail(Errorf(
            "o canal %s já publica a versão %s para %s; para trocar os arquivos use --replace (quem já instalou "
            "continua com os anteriores)",
            o.Channel, cur, p));
      }
    }
    // The kept platforms check is not needed here, since the manifest starts as a copy of the
    // current one and still has the platforms not given.
    return Ok();
  }
  if (current && update::CompareVersions(o.Version, cur) < 0 && !o.AllowDowngrade) {
    return Fail(Errorf("o canal %s está na versão %s, mais nova que a %s; para voltar a uma versão anterior use "
                       "rollback, ou --allow-downgrade para publicá-la assim mesmo",
                       o.Channel, cur, o.Version));
  }
  return CheckKeptPlatforms(o.Channel, current ? &*current : nullptr, o.Version, given, o.DropPlatforms,
                            "publique as plataformas juntas (--platform mais de uma vez) ou dê ");
}

// Checks what can be checked before any byte is written, with the launcher's
// own rules on a manifest that has the real file sizes, so that a typo or a
// wrong file leaves the site untouched.
Result<int64_t> checkSources(const PublishOptions& o, const std::vector<PlatformSources>& sources,
                             update::Manifest probe) {
  // `probe` is passed by value, so the made-up digests and parts filled in below never reach the
  // manifest that gets signed. Returns the sum of the source sizes, which Publish uses as the
  // progress total.
  if (o.Site.empty()) return Fail(Error::New("falta a pasta do site"));
  if (sources.empty()) return Fail(Error::New("falta a plataforma"));
  // PartWriter relies on this lower bound to make progress.
  if (o.PartSize < 1 || o.PartSize > update::kMaxPartBytes) {
    return Fail(Errorf("tamanho de parte %d fora de 1..%d", o.PartSize, update::kMaxPartBytes));
  }
  if (o.GzipLevel < 1 || o.GzipLevel > 9) return Fail(Errorf("nível de gzip %d fora de 1..9", o.GzipLevel));
  // Has the length of a SHA-256 in hex; real digests are known only after the sources are
  // streamed.
  const std::string hash(64, '0');
  int64_t total = 0;
  for (const PlatformSources& s : sources) {
    const auto same = [&](const PlatformSources& x) { return x.Platform == s.Platform; };
    // A repeated platform would overwrite the first one's entry in the map and lose its files.
    if (std::count_if(sources.begin(), sources.end(), same) > 1) {
      return Fail(Errorf("plataforma %s dada duas vezes", s.Platform));
    }
    const std::string dir = VersionDir(o.Version) + "/" + s.Platform;
    update::Platform& pl = probe.Platforms[s.Platform];
    // When the version is already published, the entry holds the current files; without this they
    // would be listed beside the new ones.
    pl.Files.clear();
    for (const auto& [source, name] : filesOf(s)) {
      Result<int64_t> size = sourceSize(source);
      if (!size) return Fail(size.error());
      total += *size;
      // One part of one byte is enough for the rules on names and paths; the real parts are
      // validated again before signing.
      pl.Files.push_back(update::File{name, *size, hash, "gzip", {update::Part{dir + "/" + name, 1, hash}}});
    }
  }
  const std::string channelFile = ChannelFilePath(o.Site, o.Channel);
  if (Status st = update::ValidateManifest(&probe, o.Channel); !st) {
    return Fail(Errorf("%s: %w", channelFile, st.error()));
  }
  // A file that is stale on arrival would be refused by every launcher.
  if (Status st = update::CheckExpiry(probe, Instant::Now()); !st) {
    return Fail(Errorf("%s: %w; dê uma nova validade com --expires", channelFile, st.error()));
  }
  for (const PlatformSources& s : sources) {
    for (const auto& [source, name] : filesOf(s)) {
      if (o.Strict) {
        if (Status st = CheckProgram(source, s.Platform); !st) return Fail(st.error());
      }
    }
  }
  return total;
}

Result<update::File> publishFile(const PublishOptions& o, SiteWriter* site, const PlatformSources& s,
                                 const std::string& source, const std::string& name, CreatedFiles* created,
                                 const std::function<void(int64_t)>& onRead) {
  PartWriter parts(site, VersionDir(o.Version) + "/" + s.Platform, name, o.PartSize);
  Result<SourceDigest> digest = StreamSource(source, o.Gzip, o.GzipLevel, &parts, onRead);
  // Must come before the error check, so that parts written before a failed read are also removed.
  created->Add(parts.created());
  if (!digest) return Fail(Errorf("%s: %w", source, digest.error()));
  return update::File{name, digest->size, update::HexLower(digest->sha256), o.Gzip ? "gzip" : "identity",
                      parts.parts()};
}

}  // namespace

// The result is a whole second strictly later than `current`, even when the clock runs behind.
// With `current` at 10:00:05 and now at 10:00:05.7, the candidates are 10:00:06 and 10:00:05, so
// 10:00:06 is taken. When now is well ahead, now wins.
Instant NextPublished(const Instant& current, const Instant& now) {
  const Instant next = current.Add(std::chrono::seconds(1)).UTC().TruncateToSecond();
  const Instant whole = now.UTC().TruncateToSecond();
  return next > whole ? next : whole;
}

// With `current` null there is nothing to keep, but any `drop` is still refused. `instead` is
// placed right before "--drop-platform" in the message, so it must end ready for that word.
Status CheckKeptPlatforms(const std::string& channel, const update::Manifest* current, const std::string& version,
                          const std::vector<std::string>& platforms, const std::vector<std::string>& drop,
                          std::string_view instead) {
  for (const std::string& p : drop) {
    // A drop must name a platform that is in the current release and absent from the new one, so a
    // misspelt name does not pass silently.
    if (!current || !current->Platforms.contains(p) || contains(platforms, p)) {
      return Fail(Errorf("--drop-platform %s: a versão atual do canal %s não tem essa plataforma, ou a %s também a "
                         "tem",
                         p, channel, version));
    }
  }
  if (!current) return Ok();
  for (const auto& [p, files] : current->Platforms) {
    // If the current release has linux-amd64 and windows-amd64 and the new one only linux-amd64,
    // windows-amd64 must be listed in `drop`.
    if (!contains(platforms, p) && !contains(drop, p)) {
      return Fail(Errorf("a versão %s do canal %s tem %s e a %s não teria: os lançadores de %s deixariam de "
                         "atualizar; %s--drop-platform %s",
                         current->Version, channel, p, version, p, instead, p));
    }
  }
  return Ok();
}

Result<SigningKey> KeyOf(const PublishOptions& o) {
  // The public half comes from the seed, so it cannot disagree with the key that signs.
  Result<std::string> pub = update::Ed25519PublicFromSeed(o.Seed);
  if (!pub) return Fail(pub.error());
  if (!update::validKeyID(o.KeyID)) return Fail(Errorf("keyId inválido (%q)", o.KeyID));
  return SigningKey{o.KeyID, *pub, o.Seed};
}

Result<Published> Publish(const PublishOptions& o) {
  Result<SigningKey> key = KeyOf(o);
  if (!key) return Fail(key.error());
  if (!update::ValidChannel(o.Channel)) return Fail(Errorf("canal desconhecido (%q)", o.Channel));
  const std::vector<PlatformSources> sources = allSources(o);
  // Read before anything else is decided: the strict checks, the starting manifest and the
  // previous version returned at the end all rest on it.
  Result<std::optional<update::Manifest>> current = readCurrent(o, *key);
  if (!current) return Fail(current.error());
  if (o.Strict) {
    if (Status st = checkAgainstCurrent(o, sources, *current); !st) return Fail(st.error());
  }
  update::Manifest m = startingManifest(o, *current);
  Result<int64_t> total = checkSources(o, sources, m);
  if (!total) return Fail(total.error());
  SameVersion same;
  if (o.Strict) {
    update::KeySet trusted = o.Trust;
    trusted[key->ID] = key->Public;
    Result<SameVersion> judged = JudgeAgainstSite(o.Site, o.Channel, o.Version, sources, o.Replace, trusted);
    if (!judged) return Fail(judged.error());
    same = std::move(*judged);
  }
  for (const auto& [name, files] : same.Reuse) {
    // Reused files are not streamed, so their bytes leave the total; otherwise progress would stop
    // short of it.
    for (const update::File& f : files) *total -= f.Size;
  }

  SiteWriter site(o.Site, o.DryRun);
  // Lives until Publish returns, so each failure below also undoes the parts of files finished
  // earlier.
  CreatedFiles created;
  std::vector<std::string> reused;
  int64_t before = 0;
  for (const PlatformSources& s : sources) {
    if (auto it = same.Reuse.find(s.Platform); it != same.Reuse.end()) {
      // Takes over the file entries as found, with their parts, and writes nothing for this
      // platform.
      m.Platforms[s.Platform].Files = it->second;
      reused.push_back(s.Platform);
      continue;
    }
    std::vector<update::File> files;
    for (const auto& [source, name] : filesOf(s)) {
      const auto onRead = [&](int64_t read) {
        // `before` holds the sizes of the files already done. With files of 30 and 70 bytes,
        // reading 20 of the second reports 50 of 100.
        if (o.Progress) o.Progress(before + read, *total);
      };
      Result<update::File> f = publishFile(o, &site, s, source, name, &created, onRead);
      if (!f) return Fail(f.error());
      // The reuse decision was made on an earlier read of this source. A different digest now
      // means the file changed in between, so that decision no longer holds.
      if (auto judged = same.Judged.find(source); judged != same.Judged.end() && judged->second != f->SHA256) {
        return Fail(Errorf("%s mudou durante a publicação; publique de novo", source));
      }
      before += f->Size;
      files.push_back(std::move(*f));
    }
    m.Platforms[s.Platform].Files = std::move(files);
  }
  const std::string channelFile = ChannelFilePath(o.Site, o.Channel);
  // Repeats the check made on the probe, now with the real digests, parts and reused files.
  if (Status st = update::ValidateManifest(&m, o.Channel); !st) return Fail(Errorf("%s: %w", channelFile, st.error()));
  Result<std::string> raw = update::SignEnvelope(update::MarshalManifest(m), key->ID, key->Seed);
  if (!raw) return Fail(raw.error());
  // Checks the exact bytes that are written below, while the existing copy and channel file are
  // still untouched.
  if (Status st = CheckBeforeWriting(*raw, o.Channel, *key, o.Trust); !st) {
    return Fail(Errorf("%s: %w", channelFile, st.error()));
  }
  // The kept copy goes first so that the channel file stays the last write;
  // should the channel file fail, the copy it would have matched is undone,
  // since the parts it names are removed with the rest.
  const std::string copy = ReleaseCopyPath(o.Site, o.Version);
  // Read before the overwrite, so that a failed channel write can put the old copy back; without
  // one, the new copy is deleted.
  Result<std::string> oldCopy = platform::ReadWholeFile(copy);
  if (Status st = site.WriteFile(copy, *raw); !st) return Fail(st.error());
  if (Status st = site.WriteFile(channelFile, *raw); !st) {
    if (!o.DryRun) (void)(oldCopy ? site.WriteFile(copy, *oldCopy) : platform::RemoveFile(copy));
    return Fail(st.error());
  }
  // From here on the channel file names the new parts, so they must no longer be removed.
  created.Commit();
  return Published{std::move(m),   channelFile,     std::move(*raw), *current ? (*current)->Version : "",
                   site.written(), std::move(reused)};
}

}  // namespace kelvo::release
