/*
 * Verifies a release by comparing the parts its manifest names with the bytes really found, either
 * in a site folder or over the network. The two sources differ only in the PartReader handed to
 * CheckParts, which does the comparing and gathers the problems. The command first obtains a
 * manifest that passed signature and expiry checks, prints its description, and then checks the
 * parts against it. That order matters because the sizes and hashes used as the reference come
 * from the manifest.
 */
#include "site_check.h"

#include "base/build_info.h"
#include "base/format.h"
#include "base/instant.h"
#include "fs/file.h"
#include "fs/path.h"
#include "flags.h"
#include "publish.h"
#include "release/envelope.h"
#include "release/version.h"
#include "site/client.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

// Bytes asked for in one read: 1 << 20 is 1,048,576, or 1 MiB.
constexpr size_t kChunk = 1 << 20;

// Reads a part file, at most one byte past `limit`, hashing as it goes.
Result<PartFound> readPartFile(const std::string& path, int64_t limit) {
  // Lstat does not follow links, so a part replaced by a symbolic link is refused below as not
  // being a regular file.
  Result<platform::FileInfo> info = platform::Lstat(path);
  if (!info) return Fail(Error::New("ausente do site"));
  if (info->kind != platform::FileKind::kRegular) return Fail(Error::New("não é um arquivo comum"));
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kRead);
  if (!f) return Fail(f.error());
  update::Sha256 hash;
  PartFound found;
  std::string buf(kChunk, '\0');
  // A file of exactly `limit` bytes passes this test once more and ends on the empty read. A
  // longer one leaves with Size above `limit`, which CheckParts reports as too large; its hash
  // then covers just what was read.
  while (found.Size <= limit) {
    Result<size_t> n = f->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    hash.Update(std::string_view(buf.data(), *n));
    found.Size += static_cast<int64_t>(*n);
  }
  found.SHA256 = update::HexLower(hash.Finish());
  return found;
}

// The reader keeps a reference to `client`, which must outlive it, and its own copy of the
// context. The part's size is passed along as the download's limit, and the pieces are hashed as
// they arrive without being stored.
PartReader urlParts(const update::Client& client, const Context& ctx) {
  return [&client, ctx](const update::Part& part) -> Result<PartFound> {
    update::Sha256 hash;
    Result<int64_t> n = client.getStream(ctx, client.BaseURL + "/" + part.Path, part.Size, {},
                                         [&](std::string_view piece) { hash.Update(piece); });
    if (!n) return Fail(n.error());
    return PartFound{*n, update::HexLower(hash.Finish())};
  };
}

std::string sizeText(int64_t bytes) {
  if (bytes < 1024 * 1024) return Sprintf("%d bytes", bytes);
  // Integer tenths of a MiB, rounded down: 2,000,000 bytes give 20,000,000 / 1,048,576 = 19, shown
  // as "1.9 MiB". Multiplying before dividing is what keeps the decimal.
  const int64_t tenths = bytes * 10 / (1024 * 1024);
  return Sprintf("%d.%d MiB (%d bytes)", tenths / 10, tenths % 10, bytes);
}

// Where to look; RunVerifySite makes sure that exactly one of the two flags was given.
struct Target {
  std::string site, url;
};

// With a client the fetch does the judging, using the keys stored in the client, and `keys` is not
// consulted. For a folder the same manifest is read, verified and checked for expiry here, and
// errors carry the path so the user knows which file failed.
Result<update::Manifest> channelOf(const Target& t, const std::string& channel, const update::KeySet& keys,
                                   const update::Client* client, const Context& ctx) {
  if (client != nullptr) {
    Result<update::Release> rel = client->FetchManifest(ctx, channel);
    if (!rel) return Fail(Errorf("%s: %w", client->BaseURL, rel.error()));
    return *rel->Manifest;
  }
  const std::string path = ChannelFilePath(t.site, channel);
  Result<std::string> raw = ReadChannelFile(path);
  if (!raw) return Fail(Errorf("%s: %w", path, raw.error()));
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, channel, keys);
  if (!m) return Fail(Errorf("%s: %w", path, m.error()));
  // Comes after the signature check, so the expiry judged is one that a trusted key signed.
  if (Status st = update::CheckExpiry(*m, Instant::Now()); !st) return Fail(Errorf("%s: %w", path, st.error()));
  return m;
}

}  // namespace

// Goes on after a bad part so that one run lists them all. Checked and Bytes follow the manifest,
// counting a part even when it is missing.
PartsReport CheckParts(const update::Manifest& m, const PartReader& read,
                       const std::function<std::string(const std::string&)>& where) {
  PartsReport report;
  for (const auto& [name, platform] : m.Platforms) {
    for (const update::File& file : platform.Files) {
      for (const update::Part& part : file.Parts) {
        ++report.Checked;
        report.Bytes += part.Size;
        Result<PartFound> found = read(part);
        std::string problem;
        if (!found) {
          problem = found.error().message();
        } else if (found->Size > part.Size) {
          problem = Sprintf("maior que os %d bytes do manifesto", part.Size);
        } else if (found->Size < part.Size) {
          problem = Sprintf("%d bytes, o manifesto diz %d", found->Size, part.Size);
        } else if (found->SHA256 != part.SHA256) {
          problem = "sha256 não confere com o manifesto";
        }
        if (!problem.empty()) report.Bad.push_back({where(part.Path), problem});
      }
    }
  }
  return report;
}

PartReader FolderParts(const std::string& site) {
  // The site path is copied into the reader, so it may outlive the caller's string.
  return [site](const update::Part& part) { return readPartFile(platform::JoinPath(site, part.Path), part.Size); };
}

std::string DescribeRelease(const update::Manifest& m) {
  std::string out = Sprintf("versão %s no canal %s, publicada em %s\n", m.Version, m.Channel,
                            FormatRFC3339(m.Published));
  for (const auto& [name, platform] : m.Platforms) {
    out += "  " + name + ":\n";
    for (const update::File& f : platform.Files) {
      out += Sprintf("    %s  %s, %d %s, %s\n", f.Name, sizeText(f.Size), static_cast<int64_t>(f.Parts.size()),
                     f.Parts.size() == 1 ? "parte" : "partes", f.Encoding);
    }
  }
  // No rollout in the manifest means the release is open to all installations, so that is printed
  // instead of a percentage.
  out += m.Rollout ? Sprintf("liberação gradual: %d%%\n", m.Rollout->Percent)
                   : std::string("liberação: todas as instalações\n");
  out += m.Expires ? "vence em " + FormatRFC3339(*m.Expires) + "\n" : "validade: sem vencimento\n";
  if (m.AllowDowngrade) out += "permite voltar de versão (allowDowngrade)\n";
  return out;
}

// Flag mistakes are answered with Usage before any file or address is touched; later failures go
// through Failed.
int RunVerifySite(const std::vector<std::string>& args, ToolOutput* io) {
  Result<Parsed> p = ParseFlags(args, 1, {"site", "url", "channel", "key"}, {});
  if (!p) return Usage(io, p.error());
  if (Status st = Require(*p, {"channel"}); !st) return Usage(io, st.error());
  // Equal answers mean that both flags were given or neither was, and both cases are refused.
  if (p->Has("site") == p->Has("url")) {
    return Usage(io, Error::New("dê --site PASTA ou --url ENDEREÇO (um dos dois)"));
  }
  if (!p->positional.empty()) return Usage(io, Errorf("argumento inesperado: %s", p->positional[0]));
  Result<update::KeySet> keys = ParseKeyFlags(p->All("key"));
  if (!keys) return Usage(io, keys.error());
  const Target t{p->Get("site"), p->Get("url")};
  const Context ctx = Context::Background();
  std::optional<update::Client> client;
  if (p->Has("url")) {
    Result<update::Client> c = update::NewClient(t.url, build::kLauncherVersion);
    if (!c) return Failed(io, Errorf("%s: %w", t.url, c.error()));
    // The keys must be in the client before channelOf uses it, since the fetch gets them from
    // nowhere else.
    c->Keys = *keys;
    client = std::move(*c);
  }
  Result<update::Manifest> m = channelOf(t, p->Get("channel"), *keys, client ? &*client : nullptr, ctx);
  if (!m) return Failed(io, m.error());
  // Printed before the parts are read, so the user sees which release was judged even when the
  // check fails.
  io->out += DescribeRelease(*m);
  // The URL reader refers to `client`, a local of this function, so neither it nor `where` may be
  // kept beyond this call.
  const PartReader read = client ? urlParts(*client, ctx) : FolderParts(t.site);
  const auto where = [&](const std::string& path) {
    return client ? client->BaseURL + "/" + path : platform::JoinPath(t.site, path);
  };
  const PartsReport report = CheckParts(*m, read, where);
  for (const BadPart& bad : report.Bad) io->out += "com problema: " + bad.Where + ": " + bad.Problem + "\n";
  if (!report.Bad.empty()) {
    return Failed(io, Errorf("%d de %d partes com problema; não anuncie esta versão",
                             static_cast<int64_t>(report.Bad.size()), static_cast<int64_t>(report.Checked)));
  }
  // Reached only when no part was bad, so the manifest's byte total is also what was read.
  io->out += Sprintf("ok: %d partes conferidas (%s)\n", static_cast<int64_t>(report.Checked), sizeText(report.Bytes));
  return kExitOK;
}

}  // namespace kelvo::release
