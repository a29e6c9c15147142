#include "release/manifest.h"

#include "base/base64.h"
#include "base/format.h"
#include "json/json.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

// A null element or map value reads as an empty record, as a missing one would.
Status DecodeRecord(const json::Value& v, const json::ObjectReader& reader) {
  if (v.is_null()) return Ok();
  return reader.Decode(v);
}

Status DecodePart(const json::Value& v, Part* p) {
  json::ObjectReader r;
  r.String("path", &p->Path).Int64("size", &p->Size).String("sha256", &p->SHA256);
  return DecodeRecord(v, r);
}

Status DecodeFile(const json::Value& v, File* f) {
  json::ObjectReader r;
  r.String("name", &f->Name)
      .Int64("size", &f->Size)
      .String("sha256", &f->SHA256)
      .String("encoding", &f->Encoding)
      .List<Part>("parts", &f->Parts, DecodePart);
  return DecodeRecord(v, r);
}

Status DecodePlatform(const json::Value& v, Platform* p) {
  json::ObjectReader r;
  r.List<File>("files", &p->Files, DecodeFile);
  return DecodeRecord(v, r);
}

// A repeated "launcher" member fills the same record again, and null removes it.
Status DecodeLauncher(const json::Value& v, std::optional<LauncherInfo>* out) {
  if (v.is_null()) {
    out->reset();
    return Ok();
  }
  LauncherInfo info = out->value_or(LauncherInfo{});
  json::ObjectReader r;
  r.String("version", &info.Version);
  if (Status st = r.Decode(v); !st) return st;
  *out = std::move(info);
  return Ok();
}

// Like "launcher": a repeated member fills the same record again, null removes it.
Status DecodeRollout(const json::Value& v, std::optional<RolloutInfo>* out) {
  if (v.is_null()) {
    out->reset();
    return Ok();
  }
  RolloutInfo info = out->value_or(RolloutInfo{});
  json::ObjectReader r;
  r.Int64("percent", &info.Percent);
  if (Status st = r.Decode(v); !st) return st;
  *out = info;
  return Ok();
}

std::string binName(std::string_view base, std::string_view platform) {
  std::string name(base);
  if (platform.starts_with("windows-")) name += ".exe";
  return name;
}

}  // namespace

std::string GatewayBinary(std::string_view platform) { return binName("kelvo-gateway", platform); }

std::string VeskBinary(std::string_view platform) { return binName("vesk-server", platform); }

Result<Envelope> ParseEnvelope(std::string_view raw) {
  Result<json::Value> doc = json::Parse(raw);
  if (!doc) return Fail(doc.error());
  Envelope env;
  json::ObjectReader r;
  r.String("keyId", &env.KeyID).String("sig", &env.Sig).String("payload", &env.Payload);
  if (Status st = DecodeRecord(*doc, r); !st) return Fail(st.error());
  return env;
}

Result<Manifest> ParseManifest(std::string_view bytes) {
  Result<json::Value> doc = json::Parse(bytes);
  if (!doc) return Fail(doc.error());
  Manifest m;
  json::ObjectReader r;
  r.Int64("schema", &m.Schema)
      .String("product", &m.Product)
      .String("channel", &m.Channel)
      .String("version", &m.Version)
      .String("revision", &m.Revision)
      .String("veskVersion", &m.VeskVersion)
      .Time("published", &m.Published)
      .Bool("allowDowngrade", &m.AllowDowngrade)
      .String("minLauncher", &m.MinLauncher)
      .Custom("launcher", [&m](const json::Value& v) { return DecodeLauncher(v, &m.Launcher); })
      .Custom("rollout", [&m](const json::Value& v) { return DecodeRollout(v, &m.Rollout); })
      .OptionalTime("expires", &m.Expires)
      .Map<Platform>("platforms", &m.Platforms, DecodePlatform);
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
