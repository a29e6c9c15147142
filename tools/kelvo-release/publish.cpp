#include "publish.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "fs/file.h"
#include "fs/path.h"
#include "part_writer.h"
#include "release/envelope.h"
#include "release/manifest_write.h"
#include "store/atomic_file.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

// Far more than a seed's Base64 and a line break; the rest of a larger file
// is not read, and what was read does not decode.
constexpr int64_t kKeyFileLimit = 4096;

// Parts written so far are removed unless the publication completes; parts
// that already existed belong to earlier publications and stay.
class CreatedFiles {
 public:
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

Result<update::File> PublishFile(const PublishOptions& o, const std::string& source, const std::string& name,
                                 CreatedFiles* created) {
  PartWriter parts(o.Site, "v/" + o.Version + "/" + o.Platform, name, o.PartSize);
  Result<SourceDigest> digest = StreamSource(source, o.Gzip, o.GzipLevel, &parts);
  created->Add(parts.created());
  if (!digest) return Fail(Errorf("%s: %w", source, digest.error()));
  return update::File{name, digest->size, update::HexLower(digest->sha256), o.Gzip ? "gzip" : "identity",
                      parts.parts()};
}

// The release's source files with the names the manifest gives them, the
// gateway first.
std::vector<std::pair<const std::string*, std::string>> Sources(const PublishOptions& o) {
  return {{&o.Gateway, update::GatewayBinary(o.Platform)}, {&o.Vesk, update::VeskBinary(o.Platform)}};
}

update::Manifest BaseManifest(const PublishOptions& o) {
  update::Manifest m;
  m.Schema = update::kManifestSchema;
  m.Product = update::kProductName;
  m.Channel = o.Channel;
  m.Version = o.Version;
  m.Revision = o.Revision;
  m.VeskVersion = o.VeskVersion;
  m.Published = o.Published ? *o.Published : Instant::Now().UTC().TruncateToSecond();
  m.AllowDowngrade = o.AllowDowngrade;
  m.MinLauncher = o.MinLauncher;
  if (!o.Launcher.empty()) m.Launcher = update::LauncherInfo{o.Launcher};
  if (o.Rollout) m.Rollout = update::RolloutInfo{*o.Rollout};
  if (o.Expires) m.Expires = m.Published.Add(*o.Expires);
  return m;
}

// The size of a source file; links are followed, as a build may hand over one.
Result<int64_t> SourceSize(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = platform::ToFsPath(path);
  if (!std::filesystem::is_regular_file(p, ec)) {
    if (ec) return Fail(Errorf("%s: %s", path, ec.message()));
    return Fail(Errorf("%s não é um arquivo comum", path));
  }
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return Fail(Errorf("%s: %s", path, ec.message()));
  return static_cast<int64_t>(size);
}

// Checks what can be checked before any byte is written, with the launcher's
// own rules on a manifest that has the real file sizes, so that a typo or a
// wrong file leaves the site untouched.
Status CheckOptions(const PublishOptions& o) {
  if (o.Site.empty()) return Fail(Error::New("falta a pasta do site"));
  if (o.PartSize < 1 || o.PartSize > update::kMaxPartBytes) {
    return Fail(Errorf("tamanho de parte %d fora de 1..%d", o.PartSize, update::kMaxPartBytes));
  }
  if (o.GzipLevel < 1 || o.GzipLevel > 9) return Fail(Errorf("nível de gzip %d fora de 1..9", o.GzipLevel));
  update::Manifest probe = BaseManifest(o);
  const std::string dir = "v/" + o.Version + "/" + o.Platform;
  const std::string hash(64, '0');
  for (const auto& [source, name] : Sources(o)) {
    Result<int64_t> size = SourceSize(*source);
    if (!size) return Fail(size.error());
    probe.Platforms[o.Platform].Files.push_back(
        update::File{name, *size, hash, "gzip", {update::Part{dir + "/" + name, 1, hash}}});
  }
  if (Status st = update::ValidateManifest(&probe, o.Channel); !st) return st;
  // A file that is stale on arrival would be refused by every launcher.
  return update::CheckExpiry(probe, Instant::Now());
}

// Signs the payload and proves the result with the launcher's own verifier.
Result<std::string> SignAndCheck(const PublishOptions& o, const std::string& payload) {
  Result<std::string> pub = update::Ed25519PublicFromSeed(o.Seed);
  if (!pub) return Fail(pub.error());
  Result<std::string> raw = update::SignEnvelope(payload, o.KeyID, o.Seed);
  if (!raw) return Fail(raw.error());
  const update::KeySet keys = {{o.KeyID, *pub}};
  if (Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(*raw, o.Channel, keys); !m) {
    return Fail(m.error());
  }
  return raw;
}

}  // namespace

Result<std::string> ReadKeyFile(const std::string& path) {
  Result<std::string> text = platform::ReadFilePrefix(path, kKeyFileLimit);
  if (!text) return Fail(text.error());
  Result<std::string> seed = Base64Decode(TrimSpace(*text));
  if (!seed || seed->size() != update::kEd25519SeedSize) {
    return Fail(Errorf("%s: chave privada inválida (esperado base64 de %d bytes)", path, update::kEd25519SeedSize));
  }
  return seed;
}

Result<std::string> Keygen(const std::string& path, std::string_view keyID) {
  if (!update::validKeyID(keyID)) return Fail(Errorf("keyId inválido (%q)", keyID));
  Result<update::Ed25519KeyPair> pair = update::Ed25519GenerateKey();
  if (!pair) return Fail(pair.error());
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kCreateExclusive, 0600);
  if (!f) return Fail(f.error());
  Status st = f->WriteAll(Base64Encode(pair->seed) + "\n");
  if (st) st = f->Sync();
  if (st) st = f->Close();
  if (!st) {
    (void)f->Close();
    (void)platform::RemoveFile(path);
    return Fail(st.error());
  }
  return std::string(keyID) + "=" + Base64Encode(pair->pub);
}

Result<Published> Publish(const PublishOptions& o) {
  if (Status st = CheckOptions(o); !st) return Fail(st.error());
  CreatedFiles created;
  update::Manifest m = BaseManifest(o);
  for (const auto& [source, name] : Sources(o)) {
    Result<update::File> f = PublishFile(o, *source, name, &created);
    if (!f) return Fail(f.error());
    m.Platforms[o.Platform].Files.push_back(std::move(*f));
  }
  if (Status st = update::ValidateManifest(&m, o.Channel); !st) return Fail(st.error());
  Result<std::string> raw = SignAndCheck(o, update::MarshalManifest(m));
  if (!raw) return Fail(raw.error());
  const std::string channelFile = platform::JoinPath(o.Site, "channels", o.Channel + ".json");
  if (Status st = WriteChannelFile(channelFile, *raw); !st) return Fail(st.error());
  created.Commit();
  return Published{std::move(m), channelFile, std::move(*raw)};
}

Status WriteChannelFile(const std::string& path, const std::string& raw) {
  if (Status st = platform::MkdirAll(platform::DirName(path), 0755); !st) return st;
  if (Status st = store::WriteFileAtomic(path, raw); !st) return st;
  return MakeWorldReadable(path);
}

Result<update::KeySet> ParseKeyFlags(const std::vector<std::string>& texts) {
  if (texts.empty()) return Fail(Error::New("falta --key"));
  update::KeySet keys;
  for (const std::string& text : texts) {
    const size_t eq = text.find('=');
    const std::string id = text.substr(0, eq);
    if (eq == std::string::npos || !update::validKeyID(id)) {
      return Fail(Errorf("--key inválida (%q): esperado <keyId>=<base64>", text));
    }
    Result<std::string> key = update::decodePublicKey(text.substr(eq + 1));
    if (!key) return Fail(Errorf("--key %q: %w", id, key.error()));
    auto [it, added] = keys.emplace(id, *key);
    if (!added && it->second != *key) return Fail(Errorf("--key %q dada duas vezes com chaves diferentes", id));
  }
  return keys;
}

}  // namespace kelvo::release
