/*
 * Judges a parsed manifest against the acceptance rules. ValidateManifest checks the release's own
 * members, then validatePlatform checks each platform's name and file set, handing files to
 * ValidateFile and their parts to ValidateParts, with one Totals carried across the platform's
 * files. The first broken rule is returned, so the order of checks decides which message is seen.
 * CheckExpiry stays outside this chain because its answer depends on a clock.
 */
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "release/manifest.h"
#include "release/version.h"

namespace kelvo::update {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsLowerAlnumRun(std::string_view s, size_t max) {
  return !s.empty() && s.size() <= max && std::all_of(s.begin(), s.end(), IsLowerAlnum);
}

// ^[a-z0-9]{1,16}-[a-z0-9]{1,16}$
bool ValidPlatformName(std::string_view name) {
  // Splits at the first dash; a second one lands in the right-hand run and fails there, as in
  // "a-b-c", which gives "a" and "b-c". An empty run on either side fails too.
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  return IsLowerAlnumRun(name.substr(0, dash), 16) && IsLowerAlnumRun(name.substr(dash + 1), 16);
}

// ^[0-9a-f]{64}$
bool ValidSha256(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ^[A-Za-z0-9._-]{1,128}$
bool ValidSegment(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), IsPortableNameChar);
}

// Running totals of one platform, kept so that a release cannot make the
// launcher download or write more than one file's limit per platform.
struct Totals {
  int64_t files = 0;
  int64_t parts = 0;
};

Status ValidateParts(const std::string& platform, const File& f, int64_t* partsSum) {
  for (const Part& p : f.Parts) {
    if (Status st = validatePartPath(p.Path); !st) {
      return Fail(invalidf("%s/%s: %v", platform, f.Name, st.error()));
    }
    // Runs before the addition, so each part adds between 1 and 26214400: a negative size cannot
    // lower the sum, and int64 would overflow only after some 350 billion parts.
    if (p.Size < 1 || p.Size > kMaxPartBytes) {
      return Fail(invalidf("%s/%s: parte %s com tamanho %d (máximo %d)", platform, f.Name, p.Path, p.Size,
                           kMaxPartBytes));
    }
    if (!ValidSha256(p.SHA256)) return Fail(invalidf("%s/%s: parte %s com sha256 inválido", platform, f.Name, p.Path));
    *partsSum += p.Size;
  }
  return Ok();
}

Status ValidateFile(const std::string& platform, const File& f, Totals* totals) {
  if (f.Size < 1 || f.Size > kMaxFileBytes) {
    return Fail(invalidf("%s/%s: tamanho inválido (%d)", platform, f.Name, f.Size));
  }
  if (!ValidSha256(f.SHA256)) return Fail(invalidf("%s/%s: sha256 inválido", platform, f.Name));
  if (f.Encoding != "gzip" && f.Encoding != "identity") {
    return Fail(invalidf("%s/%s: encoding %q não suportado", platform, f.Name, f.Encoding));
  }
  if (f.Parts.empty()) return Fail(invalidf("%s/%s: sem partes", platform, f.Name));
  int64_t partsSum = 0;
  if (Status st = ValidateParts(platform, f, &partsSum); !st) return st;
  // Only identity parts are the file's bytes as they stand, so 5 bytes of parts for a 10-byte file
  // fail; a compressed total says nothing about the final size.
  if (f.Encoding == "identity" && partsSum != f.Size) {
    return Fail(invalidf("%s/%s: partes somam %d bytes, arquivo tem %d", platform, f.Name, partsSum, f.Size));
  }
  totals->files += f.Size;
  totals->parts += partsSum;
  // Checked after each file, with the limit itself allowed: 500 MiB + 12 MiB passes, 300 MiB + 300
  // MiB fails at the second file. Parts count separately, so a gzip file with a small final size
  // is still held to the limit.
  if (totals->files > kMaxFileBytes || totals->parts > kMaxFileBytes) {
    return Fail(invalidf("%s: soma dos arquivos passa de %d bytes", platform, kMaxFileBytes));
  }
  return Ok();
}

}  // namespace

int64_t RolloutPercent(const Manifest& m) { return m.Rollout ? m.Rollout->Percent : kFullRollout; }

Status CheckExpiry(const Manifest& m, const Instant& now) {
  // Refuses only when the expiry is strictly earlier than now, so a file is still accepted at its
  // exact expiry instant.
  if (!m.Expires || !(*m.Expires < now)) return Ok();
  return Fail(invalidf(
      "o arquivo do canal venceu em %s (agora são %s pelo relógio desta máquina): o site de atualizações pode estar "
      "servindo uma cópia antiga; confira também se a data e a hora desta máquina estão certas",
      FormatRFC3339(*m.Expires), FormatRFC3339(now)));
}

Status validatePartPath(std::string_view path) {
  if (path.size() > kMaxPartPathBytes || !path.starts_with("v/")) {
    return Fail(Errorf("caminho de parte inválido (%q): precisa começar com v/", path));
  }
  // Starting at 0 makes the leading "v" an ordinary segment that passes. In "v/a//b" the third
  // segment is empty and fails, and "v/a/" fails the same way, since substr at the very end of the
  // path yields an empty view.
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (seg == "." || seg == ".." || !ValidSegment(seg)) {
      return Fail(Errorf("caminho de parte inválido (%q)", path));
    }
    if (slash == std::string_view::npos) return Ok();
    start = slash + 1;
  }
}

Status validatePlatform(const std::string& name, const Platform& platform) {
  if (!ValidPlatformName(name)) return Fail(invalidf("plataforma inválida (%q)", name));
  // Depends on the name: "linux-amd64" expects no ".exe". The gateway comes first, so it is the
  // one reported when both are missing.
  const std::vector<std::string> expected = {GatewayBinary(name), VeskBinary(name)};
  std::set<std::string> seen;
  Totals totals;
  for (const File& f : platform.Files) {
    if (std::find(expected.begin(), expected.end(), f.Name) == expected.end()) {
      return Fail(invalidf("%s: arquivo %q não esperado (aceitos: %s)", name, f.Name,
                           expected[0] + ", " + expected[1]));
    }
    // Names come from the two expected ones and may not repeat, so a platform passes with exactly
    // two files.
    if (!seen.insert(f.Name).second) return Fail(invalidf("%s: arquivo %q repetido", name, f.Name));
    if (Status st = ValidateFile(name, f, &totals); !st) return st;
  }
  for (const std::string& want : expected) {
    if (!seen.contains(want)) return Fail(invalidf("%s: falta o arquivo %s", name, want));
  }
  return Ok();
}

Status ValidateManifest(const Manifest* m, std::string_view expectedChannel) {
  if (m == nullptr) return Fail(invalidf("manifesto ausente"));
  // Comes before the other member checks, so a manifest of another schema is reported as such even
  // when its product is wrong too.
  if (m->Schema != kManifestSchema) {
    return Fail(invalidf("formato do manifesto %d não suportado (este lançador entende o %d; reinstale o lançador)",
                         m->Schema, kManifestSchema));
  }
  if (m->Product != kProductName) return Fail(invalidf("manifesto de outro produto (%q)", m->Product));
  if (!ValidChannel(m->Channel)) return Fail(invalidf("canal desconhecido no manifesto (%q)", m->Channel));
  if (!expectedChannel.empty() && expectedChannel != m->Channel) {
    return Fail(invalidf("manifesto do canal %q servido no lugar do canal %q", m->Channel, expectedChannel));
  }
  // Build metadata is refused here, as in "1.2.3+build"; the launcher's version below goes through
  // ValidVersion, which takes "1.0.0+x".
  if (!ValidVersionDir(m->Version)) return Fail(invalidf("versão inválida no manifesto (%q)", m->Version));
  if (IsDirtyBuild(m->Version) && m->Channel != "dev") {
    return Fail(invalidf("versão de árvore suja (%s) só pode ir para o canal dev", m->Version));
  }
  if (m->Published.IsZero()) return Fail(invalidf("manifesto sem data de publicação"));
  if (!m->MinLauncher.empty() && !ValidVersion(m->MinLauncher)) {
    return Fail(invalidf("minLauncher inválido (%q)", m->MinLauncher));
  }
  if (m->Launcher && !ValidVersion(m->Launcher->Version)) {
    return Fail(invalidf("versão do lançador inválida (%q)", m->Launcher->Version));
  }
  if (m->Rollout && (m->Rollout->Percent < 1 || m->Rollout->Percent > kFullRollout)) {
    return Fail(invalidf("liberação gradual inválida (%d): o percentual é um número inteiro de 1 a %d",
                         m->Rollout->Percent, kFullRollout));
  }
  // Equal instants are refused too; an expiry one second after publication is enough.
  if (m->Expires && !(*m->Expires > m->Published)) {
    return Fail(invalidf("validade do arquivo do canal (%s) não é posterior à publicação (%s)",
                         FormatRFC3339(*m->Expires), FormatRFC3339(m->Published)));
  }
  if (m->Platforms.empty()) return Fail(invalidf("manifesto sem plataformas"));
  for (const auto& [name, platform] : m->Platforms) {
    if (Status st = validatePlatform(name, platform); !st) return st;
  }
  return Ok();
}

}  // namespace kelvo::update
