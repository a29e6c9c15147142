/*
 * Reads a channel file's JSON into a Manifest and looks up what it lists for a platform. Nested
 * field tables bind JSON members to addresses inside the Manifest, and ParseManifest then decodes
 * the document through those bindings. Parsing checks only shape and type, so the result may still
 * break the acceptance rules and has to pass ValidateManifest before it is relied on.
 */
#include "release/manifest.h"

#include "json/json.h"
#include "json/record.h"
#include "release/errors.h"

namespace kelvo::update {
namespace {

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

// The prefix includes the dash, so "windows-arm64" gains ".exe" while "windowsx-amd64" keeps the
// bare name.
std::string binName(std::string_view base, std::string_view platform) {
  std::string name(base);
  if (platform.starts_with("windows-")) name += ".exe";
  return name;
}

}  // namespace

std::string GatewayBinary(std::string_view platform) { return binName("kelvo-gateway", platform); }

std::string VeskBinary(std::string_view platform) { return binName("vesk-server", platform); }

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

Result<Manifest> ParseManifest(std::string_view bytes) {
  Result<json::Value> doc = json::Parse(bytes);
  if (!doc) return Fail(doc.error());
  Manifest m;
  json::Record r;
  // Must precede Decode: the record holds addresses inside m, and Decode writes through them.
  ManifestFields(r, &m);
  // A null document reads as an empty manifest; the validation that
  // follows says what is missing.
  if (doc->is_null()) return m;
  if (Status st = r.Decode(*doc); !st) return Fail(st.error());
  return m;
}

// The pointer leads into `manifest` itself, so it dangles once that manifest is destroyed or the
// platform's entry is erased; nothing is copied.
Result<const std::vector<File>*> platformOf(const Manifest& manifest, std::string_view platform) {
  // The map's default comparator takes only a std::string key, hence the temporary.
  auto it = manifest.Platforms.find(std::string(platform));
  if (it == manifest.Platforms.end()) {
    return Fail(invalidf("a versão %s não foi publicada para %s", manifest.Version, platform));
  }
  return &it->second.Files;
}

}  // namespace kelvo::update
