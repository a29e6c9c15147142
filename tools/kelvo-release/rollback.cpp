/*
 * Puts a version that is still on the site back on a channel by signing its kept manifest again as
 * a new publication. Rollback loads and verifies that manifest, compares its platforms with the
 * channel's current release, checks its parts, then rewrites the members tied to the publication
 * and signs the result. The current release serves only for comparison, for the new publication
 * instant and for the report. The channel file is the one thing written, after all checks have
 * passed.
 */
#include "rollback.h"

#include "base/format.h"
#include "flags.h"
#include "fs/file.h"
#include "fs/path.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "release/version.h"
#include "resign.h"
#include "site_check.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

// The manifest the version was last published with, vouched for by a key
// the publisher trusts.
Result<update::Manifest> keptManifest(const RollbackOptions& o, const SigningKey& key) {
  const std::string path = ReleaseCopyPath(o.Site, o.To);
  // The folder is tested before the copy inside it, so that an absent version and a version
  // without its kept channel file get different errors.
  if (!platform::Lstat(platform::JoinPath(o.Site, VersionDir(o.To))).has_value()) {
    return Fail(Errorf("a versão %s não está no site (falta %s)", o.To,
                       platform::JoinPath(o.Site, VersionDir(o.To))));
  }
  if (!platform::Lstat(path).has_value()) {
    return Fail(Errorf("falta %s: a versão %s foi publicada antes de o kelvo-release guardar o canal de cada versão; "
                       "publique-a de novo",
                       path, o.To));
  }
  Result<std::string> raw = ReadChannelFile(path);
  if (!raw) return Fail(Errorf("%s: %w", path, raw.error()));
  // The signing key is put in last, so it replaces a Trust entry that has the same ID.
  update::KeySet keys = o.Trust;
  keys[key.ID] = key.Public;
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, "", keys);
  if (!m) return Fail(Errorf("%s: %w", path, m.error()));
  // A valid signature does not tie the file to its folder: a signed copy of 1.3.0 lying under
  // 1.2.0 would verify, and is refused here.
  if (m->Version != o.To) return Fail(Errorf("%s é da versão %s, não da %s", path, m->Version, o.To));
  return m;
}

// The channel's release as launchers may have taken it: read without keys,
// since a file signed with a key not given here may still be trusted by them.
std::optional<update::Manifest> currentRelease(const RollbackOptions& o) {
  for (const ChannelOnSite& c : ReadChannels(o.Site)) {
    if (c.Channel == o.Channel) return c.Manifest;
  }
  return std::nullopt;
}

std::vector<std::string> platformsOf(const update::Manifest& m) {
  std::vector<std::string> names;
  for (const auto& [name, platform] : m.Platforms) names.push_back(name);
  return names;
}

}  // namespace

Result<Published> Rollback(const RollbackOptions& o) {
  if (!update::ValidChannel(o.Channel)) return Fail(Errorf("canal desconhecido (%q)", o.Channel));
  // Must come before keptManifest, which builds paths from o.To.
  if (!update::ValidVersionDir(o.To)) return Fail(Errorf("--to inválido (%q)", o.To));
  Result<std::string> pub = update::Ed25519PublicFromSeed(o.Seed);
  if (!pub) return Fail(pub.error());
  const SigningKey key{o.KeyID, *pub, o.Seed};
  Result<update::Manifest> m = keptManifest(o, key);
  if (!m) return Fail(m.error());
  const std::optional<update::Manifest> current = currentRelease(o);
  // If the channel now serves platforms A and B and the kept manifest has only A, this refuses
  // unless B is in DropPlatforms.
  if (Status st = CheckKeptPlatforms(o.Channel, current ? &*current : nullptr, o.To, platformsOf(*m), o.DropPlatforms,
                                     "para voltar assim mesmo dê ");
      !st) {
    return Fail(st.error());
  }

  // Parts may have gone missing or changed since that version was published, so they are checked
  // before anything is signed that would send launchers to them.
  const PartsReport parts = CheckParts(*m, FolderParts(o.Site),
                                       [&](const std::string& path) { return platform::JoinPath(o.Site, path); });
  if (!parts.Bad.empty()) {
    const BadPart& first = parts.Bad.front();
    return Fail(Errorf("a versão %s não está inteira no site (%d de %d partes com problema; %s: %s)", o.To,
                       static_cast<int64_t>(parts.Bad.size()), static_cast<int64_t>(parts.Checked), first.Where,
                       first.Problem));
  }

  const Instant now = o.Now ? *o.Now : Instant::Now();
  // Measured against the channel's present file, not the older kept manifest, or launchers that
  // saw the present file would ignore this one. Without a current release the zero instant yields
  // now.
  const Instant published = NextPublished(current ? current->Published : Instant(), now);
  if (o.Expires) {
    m->Expires = published.Add(*o.Expires);
  } else if (m->Expires) {
    // Keeps the length of the lifetime, not its end: published 1 March and expiring 31 March, a
    // version rolled back on 1 May expires 31 May. Reads the old Published, so it must run before
    // that is overwritten below.
    m->Expires = published.Add(m->Expires->Sub(m->Published));
  }
  m->Channel = o.Channel;
  m->AllowDowngrade = true;
  m->Published = published;
  // An absent rollout counts as 100 percent, so the version goes to all installations even if it
  // was once staged.
  m->Rollout.reset();
  const std::string channelFile = ChannelFilePath(o.Site, o.Channel);
  if (Status st = update::ValidateManifest(&*m, o.Channel); !st) return Fail(Errorf("%s: %w", channelFile, st.error()));
  if (Status st = update::CheckExpiry(*m, now); !st) return Fail(Errorf("%s: %w", channelFile, st.error()));

  Result<std::string> raw = update::SignEnvelope(update::MarshalManifest(*m), key.ID, key.Seed);
  if (!raw) return Fail(raw.error());
  if (Status st = CheckBeforeWriting(*raw, o.Channel, key, o.Trust); !st) {
    return Fail(Errorf("%s: %w", channelFile, st.error()));
  }
  SiteWriter site(o.Site, o.DryRun);
  if (Status st = site.WriteFile(channelFile, *raw); !st) return Fail(st.error());
  return Published{std::move(*m), channelFile, std::move(*raw), current ? current->Version : "", site.written(), {}};
}

int RunRollback(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p =
      ParseFlags(args, 1, {"site", "channel", "to", "key", "id", "trust", "expires", "drop-platform"}, {"dry-run"});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"site", "channel", "to", "key"}); !st) return Usage(io, st.error());
  if (!p->positional.empty()) return Usage(io, Errorf("argumento inesperado: %s", p->positional[0]));
  if (!update::ValidChannel(p->Get("channel"))) return Usage(io, Errorf("canal desconhecido (%q)", p->Get("channel")));
  Result<update::KeySet> trust = TrustOf(*p);
  if (!trust) return Usage(io, trust.error());
  RollbackOptions o;
  o.Site = p->Get("site");
  o.Channel = p->Get("channel");
  o.To = p->Get("to");
  o.Trust = *trust;
  o.DryRun = p->Has("dry-run");
  o.DropPlatforms = p->All("drop-platform");
  // Left unset, Expires makes Rollback carry over the kept manifest's own lifetime, if it has one.
  if (p->Has("expires")) {
    Result<Duration> lifetime = ParseLifetime(p->Get("expires"), "--expires");
    if (!lifetime) return Usage(io, lifetime.error());
    o.Expires = *lifetime;
  }
  // Loaded once the options have been read. A malformed --to is not caught above; Rollback refuses
  // it, so it is reported through Failed and not as a usage error.
  Result<SigningKey> key = LoadSigningKey(p->Get("key"), p->Get("id"));
  if (!key) return Failed(io, key.error());
  o.Seed = key->Seed;
  o.KeyID = key->ID;
  Result<Published> done = Rollback(o);
  if (!done) return Failed(io, done.error());
  ReportWrites(io, done->Written, o.DryRun);
  io->out += Sprintf("canal %s de volta à versão %s%s, com allowDowngrade: os lançadores que instalaram uma "
                     "versão posterior voltam a ela na próxima verificação: %s\n",
                     o.Channel, o.To, done->Previous.empty() ? "" : " (estava na " + done->Previous + ")",
                     done->ChannelFile);
  return kExitOK;
}

}  // namespace kelvo::release
