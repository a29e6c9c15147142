/*
 * Lists what a site holds and removes version folders that no channel names. Both commands read
 * the channel files first, and versionsNamedBy then matches each version on the site with the
 * channels whose manifest names it. They differ on an unreadable channel file: the listing shows
 * the problem and goes on, while pruning refuses to start. Removal works on the order in which
 * SiteVersions returns the versions, so that order decides which unused ones are kept.
 */
#include "inventory.h"

#include <algorithm>

#include "base/format.h"
#include "base/instant.h"
#include "flags.h"
#include "fs/file.h"
#include "fs/path.h"
#include "json/json.h"
#include "release/manifest.h"
#include "site.h"

namespace kelvo::release {
namespace {

std::vector<std::string> platformsOf(const update::Manifest& m) {
  std::vector<std::string> names;
  for (const auto& [name, platform] : m.Platforms) names.push_back(name);
  return names;
}

// Puts the separator before every element but the first: two names give "a, b", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

std::string listText(const std::vector<ChannelOnSite>& channels, const std::vector<SiteVersion>& versions) {
  // Read without keys: a listing is no proof of what launchers will accept.
  std::string out = "canais (assinaturas não conferidas; para isso, verify-site):\n";
  if (channels.empty()) out += "  nenhum\n";
  for (const ChannelOnSite& c : channels) {
    // Without a manifest there is nothing else to show, so the line gives the path and the
    // problem, and the remaining channels are still listed.
    if (!c.Manifest) {
      out += Sprintf("  %s: ilegível (%s): %s\n", c.Channel, c.Path, c.Problem);
      continue;
    }
    const update::Manifest& m = *c.Manifest;
    out += Sprintf("  %s: versão %s; plataformas %s; publicada em %s; liberada para %d%%; %s\n", c.Channel, m.Version,
                   joined(platformsOf(m)), FormatRFC3339(m.Published), update::RolloutPercent(m),
                   m.Expires ? "vence em " + FormatRFC3339(*m.Expires) : std::string("sem vencimento"));
  }
  out += "versões no site:\n";
  if (versions.empty()) out += "  nenhuma\n";
  for (const SiteVersion& v : versions) {
    out += Sprintf("  %s: %d bytes; %s\n", v.Version, v.Bytes,
                   v.Channels.empty() ? std::string("nenhum canal") : "canais " + joined(v.Channels));
  }
  return out;
}

// Writes the same data as listText in a form for programs, followed by a newline. Each object and
// array opened has to be closed in order, including on the path of an unreadable channel.
std::string listJSON(const std::vector<ChannelOnSite>& channels, const std::vector<SiteVersion>& versions) {
  json::Writer w;
  w.BeginObject();
  w.Key("channels");
  w.BeginArray();
  for (const ChannelOnSite& c : channels) {
    w.BeginObject();
    w.Key("channel");
    w.String(c.Channel);
    w.Key("file");
    w.String(c.Path);
    // A channel has either "error" or the fields of its manifest, never both, so a reader can tell
    // the cases apart by that key.
    if (!c.Manifest) {
      w.Key("error");
      w.String(c.Problem);
    } else {
      const update::Manifest& m = *c.Manifest;
      w.Key("version");
      w.String(m.Version);
      w.Key("platforms");
      w.StringList(platformsOf(m));
      w.Key("published");
      w.Time(m.Published);
      w.Key("rollout");
      w.Int(update::RolloutPercent(m));
      w.Key("expires");
      // The key is written for every readable channel, with null when the release has no expiry,
      // so its absence does not have to be interpreted.
      if (m.Expires) {
        w.Time(*m.Expires);
      } else {
        w.Null();
      }
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("versions");
  w.BeginArray();
  for (const SiteVersion& v : versions) {
    w.BeginObject();
    w.Key("version");
    w.String(v.Version);
    w.Key("bytes");
    w.Int(v.Bytes);
    w.Key("channels");
    w.StringList(v.Channels);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

// Takes channels that the caller has already read, because the callers treat unreadable ones
// differently. Here such a channel is just skipped, so a version that only it names appears
// without a channel; code that deletes must go through VersionsInUse instead.
Result<std::vector<SiteVersion>> versionsNamedBy(const std::string& site, const std::vector<ChannelOnSite>& channels) {
  Result<std::vector<std::string>> names = SiteVersions(site);
  if (!names) return Fail(names.error());
  std::vector<SiteVersion> out;
  for (const std::string& v : *names) {
    SiteVersion sv{v, FolderBytes(platform::JoinPath(site, VersionDir(v))), {}};
    for (const ChannelOnSite& c : channels) {
      // Versions are compared as exact text. One named by two channels collects both names, and
      // one named by none keeps an empty list, which is what Prune looks for.
      if (c.Manifest && c.Manifest->Version == v) sv.Channels.push_back(c.Channel);
    }
    out.push_back(std::move(sv));
  }
  return out;
}

}  // namespace

Result<std::vector<SiteVersion>> VersionsInUse(const std::string& site) {
  const std::vector<ChannelOnSite> channels = ReadChannels(site);
  for (const ChannelOnSite& c : channels) {
    // The unreadable file might name any of the versions, and one of them would then look unused.
    // The error comes before any folder is examined, so Prune has removed nothing at this point.
    if (!c.Manifest) {
      return Fail(Errorf("%s não se lê (%s): sem ele não se sabe que versões estão em uso", c.Path, c.Problem));
    }
  }
  return versionsNamedBy(site, channels);
}

Result<PruneResult> Prune(const std::string& site, int64_t keep, bool dryRun) {
  Result<std::vector<SiteVersion>> versions = VersionsInUse(site);
  if (!versions) return Fail(versions.error());
  PruneResult result;
  for (const SiteVersion& v : *versions) {
    if (!v.Channels.empty()) continue;
    // Only versions without a channel count towards `keep`, since those in use were skipped above.
    // With keep 2 and four unused versions A, B, C, D in SiteVersions' order, A and B are kept and
    // C and D are removed. With 0 none is kept.
    if (static_cast<int64_t>(result.Kept.size()) < keep) {
      result.Kept.push_back(v.Version);
      continue;
    }
    // The name was read from the folder and is a version, so the path stays
    // inside "<site>/v"; links are removed, never followed.
    const std::string folder = platform::JoinPath(site, VersionDir(v.Version));
    if (!dryRun) {
      // The first failure ends the run. Folders removed before it stay removed, and the caller
      // receives the error instead of the partial result.
      if (Status st = platform::RemoveAll(folder); !st) return Fail(Errorf("%s: %w", folder, st.error()));
    }
    // Recorded in a dry run too, so RunPrune can print the same list with other wording.
    result.Removed.push_back(folder);
  }
  return result;
}

int RunList(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"site"}, {"json"});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"site"}); !st) return Usage(io, st.error());
  if (!p->positional.empty()) return Usage(io, Errorf("argumento inesperado: %s", p->positional[0]));
  const std::string site = p->Get("site");
  // Tested first so that a mistyped path is reported as a missing folder and not shown as a site
  // with no channels or versions.
  if (!platform::Lstat(site).has_value()) return Failed(io, Errorf("%s: a pasta do site não existe", site));
  const std::vector<ChannelOnSite> channels = ReadChannels(site);
  Result<std::vector<SiteVersion>> versions = versionsNamedBy(site, channels);
  if (!versions) return Failed(io, versions.error());
  // An unreadable channel does not change the exit code: it is part of the listing, and the
  // command still returns 0.
  io->out += p->Has("json") ? listJSON(channels, *versions) : listText(channels, *versions);
  return kExitOK;
}

int RunPrune(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"site", "keep"}, {"dry-run"});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"site", "keep"}); !st) return Usage(io, st.error());
  if (!p->positional.empty()) return Usage(io, Errorf("argumento inesperado: %s", p->positional[0]));
  const std::string keep = p->Get("keep");
  // Six digits at most keeps the conversion below far from overflow, and the digit check refuses
  // signs, so -1 is a usage error. An empty value was already refused by Require.
  if (keep.size() > 6 || keep.find_first_not_of("0123456789") != std::string::npos) {
    return Usage(io, Errorf("--keep inválido (%q): use um número inteiro a partir de 0", keep));
  }
  const bool dryRun = p->Has("dry-run");
  Result<PruneResult> r = Prune(p->Get("site"), std::stoll(keep), dryRun);
  if (!r) return Failed(io, r.error());
  // Removed holds folder paths, while Kept holds bare version names.
  for (const std::string& folder : r->Removed) io->out += (dryRun ? "removeria " : "removida ") + folder + "\n";
  if (!r->Kept.empty()) io->out += "mantidas sem canal: " + joined(r->Kept) + "\n";
  if (r->Removed.empty()) io->out += "nada a remover\n";
  if (dryRun) io->out += "simulação (--dry-run): nada foi removido\n";
  return kExitOK;
}

}  // namespace kelvo::release
