#include "release/manifest_write.h"

#include "base/base64.h"
#include "json/json.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

void WritePart(json::Writer& w, const Part& p) {
  w.BeginObject();
  w.Key("path");
  w.String(p.Path);
  w.Key("size");
  w.Int(p.Size);
  w.Key("sha256");
  w.String(p.SHA256);
  w.EndObject();
}

void WriteFile(json::Writer& w, const File& f) {
  w.BeginObject();
  w.Key("name");
  w.String(f.Name);
  w.Key("size");
  w.Int(f.Size);
  w.Key("sha256");
  w.String(f.SHA256);
  w.Key("encoding");
  w.String(f.Encoding);
  w.Key("parts");
  w.BeginArray();
  for (const Part& p : f.Parts) WritePart(w, p);
  w.EndArray();
  w.EndObject();
}

void WritePlatforms(json::Writer& w, const std::map<std::string, Platform>& platforms) {
  w.BeginObject();
  for (const auto& [name, platform] : platforms) {
    w.Key(name);
    w.BeginObject();
    w.Key("files");
    w.BeginArray();
    for (const File& f : platform.Files) WriteFile(w, f);
    w.EndArray();
    w.EndObject();
  }
  w.EndObject();
}

void WriteOptionalString(json::Writer& w, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  w.Key(key);
  w.String(value);
}

}  // namespace

std::string MarshalManifest(const Manifest& m) {
  json::Writer w;
  w.BeginObject();
  w.Key("schema");
  w.Int(m.Schema);
  w.Key("product");
  w.String(m.Product);
  w.Key("channel");
  w.String(m.Channel);
  w.Key("version");
  w.String(m.Version);
  WriteOptionalString(w, "revision", m.Revision);
  WriteOptionalString(w, "veskVersion", m.VeskVersion);
  w.Key("published");
  w.Time(m.Published);
  w.Key("allowDowngrade");
  w.Bool(m.AllowDowngrade);
  WriteOptionalString(w, "minLauncher", m.MinLauncher);
  if (m.Launcher) {
    w.Key("launcher");
    w.BeginObject();
    w.Key("version");
    w.String(m.Launcher->Version);
    w.EndObject();
  }
  if (m.Rollout) {
    w.Key("rollout");
    w.BeginObject();
    w.Key("percent");
    w.Int(m.Rollout->Percent);
    w.EndObject();
  }
  if (m.Expires) {
    w.Key("expires");
    w.Time(*m.Expires);
  }
  w.Key("platforms");
  WritePlatforms(w, m.Platforms);
  w.EndObject();
  return w.Take() + "\n";
}

std::string MarshalEnvelope(const Envelope& env) {
  json::Writer w;
  w.BeginObject();
  w.Key("keyId");
  w.String(env.KeyID);
  w.Key("sig");
  w.String(env.Sig);
  w.Key("payload");
  w.String(env.Payload);
  w.EndObject();
  return w.Take() + "\n";
}

Result<std::string> SignEnvelope(std::string_view payload, std::string_view keyID, std::string_view seed) {
  Result<std::string> sig = Ed25519Sign(seed, payload);
  if (!sig) return Fail(sig.error());
  return MarshalEnvelope(Envelope{std::string(keyID), Base64Encode(*sig), Base64Encode(payload)});
}

}  // namespace kelvo::update
