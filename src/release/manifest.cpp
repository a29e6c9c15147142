#include "release/manifest.h"

#include "base/base64.h"
#include "base/format.h"
#include "json/json.h"
#include "json/record.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

// A null document reads as an empty record, as an empty object would; the
// validation that follows says what is missing.
Status DecodeRecord(const json::Value& v, const json::Record& record) {
  if (v.is_null()) return Ok();
  return record.Decode(v);
}

void PartFields(json::Record& r, Part* p) {
  r.String("path", &p->Path).Int64("size", &p->Size).String("sha256", &p->SHA256);
}

void FileFields(json::Record& r, File* f) {
  r.String("name", &f->Name)
      .Int64("size", &f->Size)
      .String("sha256", &f->SHA256)
      .String("encoding", &f->Encoding)
      .List<Part>("parts", &f->Parts, PartFields);
}

void PlatformFields(json::Record& r, Platform* p) { r.List<File>("files", &p->Files, FileFields); }

void LauncherFields(json::Record& r, LauncherInfo* l) { r.String("version", &l->Version); }

void RolloutFields(json::Record& r, RolloutInfo* ro) { r.Int64("percent", &ro->Percent); }

std::string binName(std::string_view base, std::string_view platform) {
  std::string name(base);
  if (platform.starts_with("windows-")) name += ".exe";
  return name;
}

}  // namespace

std::string GatewayBinary(std::string_view platform) { return binName("kelvo-gateway", platform); }

std::string VeskBinary(std::string_view platform) { return binName("vesk-server", platform); }

void EnvelopeFields(json::Record& r, Envelope* env) {
  r.String("keyId", &env->KeyID).String("sig", &env->Sig).String("payload", &env->Payload);
}

void ManifestFields(json::Record& r, Manifest* m) {
  using json::Omit;
  r.Int64("schema", &m->Schema)
      .String("product", &m->Product)
      .String("channel", &m->Channel)
      .String("version", &m->Version)
      .String("revision", &m->Revision, Omit::kEmpty)
      .String("veskVersion", &m->VeskVersion, Omit::kEmpty)
      .Time("published", &m->Published)
      .Bool("allowDowngrade", &m->AllowDowngrade)
      .String("minLauncher", &m->MinLauncher, Omit::kEmpty)
      .Optional<LauncherInfo>("launcher", &m->Launcher, LauncherFields)
      .Optional<RolloutInfo>("rollout", &m->Rollout, RolloutFields)
      .OptionalTime("expires", &m->Expires)
      .Map<Platform>("platforms", &m->Platforms, PlatformFields);
}

Result<Envelope> ParseEnvelope(std::string_view raw) {
  Result<json::Value> doc = json::Parse(raw);
  if (!doc) return Fail(doc.error());
  Envelope env;
  json::Record r;
  EnvelopeFields(r, &env);
  if (Status st = DecodeRecord(*doc, r); !st) return Fail(st.error());
  return env;
}

Result<Manifest> ParseManifest(std::string_view bytes) {
  Result<json::Value> doc = json::Parse(bytes);
  if (!doc) return Fail(doc.error());
  Manifest m;
  json::Record r;
  ManifestFields(r, &m);
  if (Status st = DecodeRecord(*doc, r); !st) return Fail(st.error());
  return m;
}

Result<Manifest> VerifyEnvelopeWithKeys(std::string_view raw, std::string_view expectedChannel,
                                        const KeySet& keys) {
  if (static_cast<int64_t>(raw.size()) > kMaxChannelFileBytes) {
    return Fail(invalidf("arquivo do canal com %d bytes (máximo %d)", raw.size(), kMaxChannelFileBytes));
  }
  Result<Envelope> env = ParseEnvelope(raw);
  if (!env) return Fail(invalidf("envelope ilegível: %v", env.error()));
  if (!validKeyID(env->KeyID)) return Fail(invalidf("keyId inválido"));
  auto key = keys.find(env->KeyID);
  if (key == keys.end() || key->second.size() != kEd25519PublicKeySize) {
    return Fail(invalidf("assinado com chave desconhecida (%q); o lançador pode estar desatualizado", env->KeyID));
  }
  Result<std::string> payload = Base64Decode(env->Payload);
  if (!payload) return Fail(invalidf("payload não é base64: %v", payload.error()));
  Result<std::string> sig = Base64Decode(env->Sig);
  if (!sig || sig->size() != kEd25519SignatureSize) return Fail(invalidf("assinatura malformada"));
  if (!Ed25519Verify(key->second, *payload, *sig)) return Fail(invalidf("assinatura não confere"));
  Result<Manifest> manifest = ParseManifest(*payload);
  if (!manifest) return Fail(invalidf("manifesto ilegível: %v", manifest.error()));
  if (Status st = ValidateManifest(&*manifest, expectedChannel); !st) return Fail(st.error());
  return manifest;
}

}  // namespace kelvo::update
