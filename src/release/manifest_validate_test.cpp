/*
 * Exercises the acceptance rules by starting from a manifest that passes and spoiling part of it.
 * The main table pairs a change with the exact message expected, which fixes the rule and, where
 * two are broken, the order in which they are tried. Expiry, rollout share, part paths and binary
 * names have tests of their own, since they can be called without ValidateManifest. Nothing is
 * downloaded or hashed: sizes and digests are only values in the structs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/format.h"
#include "release/manifest.h"

namespace kelvo::update {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Both have the shape of a lower-case SHA-256. Files carry kHashA and parts kHashB; validation
// looks at the shape only, so neither has to match any content.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Builds an identity file whose parts add up exactly to `size`, as that encoding requires. A
// part's path is `dir`, the name and a running number, so `dir` must start with "v/" for the
// result to be valid.
File MakeFile(const std::string& name, int64_t size, const std::string& dir) {
  File f{name, size, kHashA, "identity", {}};
  // Each step covers at most 26214400 bytes and the last takes what is left: 10 bytes give one
  // part ".0" of 10, and 300 MiB gives twelve parts of 25 MiB, ".0" to ".11". A size of 0 gives
  // none.
  for (int64_t off = 0, n = 0; off < size; off += kMaxPartBytes, ++n) {
    f.Parts.push_back(Part{dir + "/" + name + "." + std::to_string(n), std::min(kMaxPartBytes, size - off), kHashB});
  }
  return f;
}

// The baseline that passes unchanged. Launcher, rollout and expiry are left unset, so a row that
// needs one of them sets it itself.
Manifest ValidManifest() {
  Manifest m;
  m.Schema = 1;
  m.Product = "kelvo-gateway";
  m.Channel = "stable";
  m.Version = "1.2.3";
  m.Published = Instant::FromUnix(1767225600);
  const std::string dir = "v/1.2.3/windows-amd64";
  m.Platforms["windows-amd64"].Files = {MakeFile("kelvo-gateway.exe", 10, dir), MakeFile("vesk-server.exe", 7, dir)};
  return m;
}

// Relies on ValidManifest placing the gateway first. The reference leads into the manifest's
// vector, so it is invalid once the file list is replaced or reallocated.
File& Gateway(Manifest& m) { return m.Platforms["windows-amd64"].Files[0]; }

// `change` edits a fresh ValidManifest, then ValidateManifest runs with `expected`; an empty
// `expected` accepts the manifest's own channel as long as it is a known one.
struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  std::string expected;  // channel asked for
  std::string want;      // error message after "atualização inválida: ", empty for success
};

TEST(ValidateManifest, RulesAndMessages) {
  // Prefix of messages about the gateway file, where platform and file name are joined by a slash;
  // messages about the file set as a whole carry only the platform.
  const std::string gw = "windows-amd64/kelvo-gateway.exe";
  // Schema 2 with product "x" breaks two rules and must report the schema, which pins the order.
  // Limits are tried on both sides, such as rollout 1 and 100 accepted against 0 and 101 refused.
  // A 10-byte file with a single 5-byte part passes as gzip and fails as identity.
  const Case cases[] = {
      {"valid", [](Manifest&) {}, "stable", ""},
      {"any channel when none expected", [](Manifest& m) { m.Channel = "beta"; }, "", ""},
      {"schema 0", [](Manifest& m) { m.Schema = 0; }, "",
       "formato do manifesto 0 não suportado (este lançador entende o 1; reinstale o lançador)"},
      {"schema 2 before bad product", [](Manifest& m) { m.Schema = 2; m.Product = "x"; }, "",
       "formato do manifesto 2 não suportado (este lançador entende o 1; reinstale o lançador)"},
      {"other product", [](Manifest& m) { m.Product = "kelvo"; }, "", "manifesto de outro produto (\"kelvo\")"},
      {"capitalised channel", [](Manifest& m) { m.Channel = "Stable"; }, "",
       "canal desconhecido no manifesto (\"Stable\")"},
      {"beta served for stable", [](Manifest& m) { m.Channel = "beta"; }, "stable",
       "manifesto do canal \"beta\" servido no lugar do canal \"stable\""},
      {"build metadata on dev", [](Manifest& m) { m.Version = "1.2.3+build"; m.Channel = "dev"; }, "",
       "versão inválida no manifesto (\"1.2.3+build\")"},
      {"build metadata on stable", [](Manifest& m) { m.Version = "1.2.3+build"; }, "",
       "versão inválida no manifesto (\"1.2.3+build\")"},
      {"empty version", [](Manifest& m) { m.Version = ""; }, "", "versão inválida no manifesto (\"\")"},
      {"dirty on dev", [](Manifest& m) { m.Version = "1.2.3-dirty"; m.Channel = "dev"; }, "dev", ""},
      {"dirty on stable", [](Manifest& m) { m.Version = "1.2.3-dirty"; }, "",
       "versão de árvore suja (1.2.3-dirty) só pode ir para o canal dev"},
      {"dirty on beta", [](Manifest& m) { m.Version = "1.2.3-dirty.2"; m.Channel = "beta"; }, "",
       "versão de árvore suja (1.2.3-dirty.2) só pode ir para o canal dev"},
      {"zero published", [](Manifest& m) { m.Published = Instant(); }, "", "manifesto sem data de publicação"},
      {"empty minLauncher", [](Manifest& m) { m.MinLauncher = ""; }, "", ""},
      {"bad minLauncher", [](Manifest& m) { m.MinLauncher = "1.0"; }, "", "minLauncher inválido (\"1.0\")"},
      {"launcher with version", [](Manifest& m) { m.Launcher = LauncherInfo{"1.0.0+x"}; }, "", ""},
      {"launcher without version", [](Manifest& m) { m.Launcher = LauncherInfo{}; }, "",
       "versão do lançador inválida (\"\")"},
      {"rollout 1", [](Manifest& m) { m.Rollout = RolloutInfo{1}; }, "", ""},
      {"rollout 100", [](Manifest& m) { m.Rollout = RolloutInfo{100}; }, "", ""},
      {"rollout 0", [](Manifest& m) { m.Rollout = RolloutInfo{0}; }, "",
       "liberação gradual inválida (0): o percentual é um número inteiro de 1 a 100"},
      {"rollout 101", [](Manifest& m) { m.Rollout = RolloutInfo{101}; }, "",
       "liberação gradual inválida (101): o percentual é um número inteiro de 1 a 100"},
      {"rollout negative", [](Manifest& m) { m.Rollout = RolloutInfo{-5}; }, "",
       "liberação gradual inválida (-5): o percentual é um número inteiro de 1 a 100"},
      {"expires a second after publication", [](Manifest& m) { m.Expires = m.Published.Add(std::chrono::seconds(1)); },
       "", ""},
      {"expires at the publication", [](Manifest& m) { m.Expires = m.Published; }, "",
       "validade do arquivo do canal (2026-01-01T00:00:00Z) não é posterior à publicação (2026-01-01T00:00:00Z)"},
      {"expires before the publication, at another offset",
       [](Manifest& m) { m.Expires = m.Published.Add(-std::chrono::hours(1)).In(-3 * 3600); }, "",
       "validade do arquivo do canal (2025-12-31T20:00:00-03:00) não é posterior à publicação "
       "(2026-01-01T00:00:00Z)"},
      {"expires zero instant", [](Manifest& m) { m.Expires = Instant(); }, "",
       "validade do arquivo do canal (0001-01-01T00:00:00Z) não é posterior à publicação (2026-01-01T00:00:00Z)"},
      {"no platforms", [](Manifest& m) { m.Platforms.clear(); }, "", "manifesto sem plataformas"},
      {"capital W platform",
       [](Manifest& m) { m.Platforms["Windows-amd64"] = m.Platforms["windows-amd64"]; }, "",
       "plataforma inválida (\"Windows-amd64\")"},
      {"platform with two dashes", [](Manifest& m) { m.Platforms["a-b-c"] = {}; }, "",
       "plataforma inválida (\"a-b-c\")"},
      {"platform part of 17", [](Manifest& m) { m.Platforms["windows-" + std::string(17, 'a')] = {}; }, "",
       "plataforma inválida (\"windows-aaaaaaaaaaaaaaaaa\")"},
      {"linux names without .exe",
       [](Manifest& m) {
         m.Platforms["linux-amd64"].Files = {MakeFile("kelvo-gateway", 3, "v/x"), MakeFile("vesk-server", 3, "v/x")};
       },
       "", ""},
      {"linux with .exe names",
       [](Manifest& m) { m.Platforms["linux-amd64"] = m.Platforms["windows-amd64"]; }, "",
       "linux-amd64: arquivo \"kelvo-gateway.exe\" não esperado (aceitos: kelvo-gateway, vesk-server)"},
      {"unknown file",
       [](Manifest& m) { m.Platforms["windows-amd64"].Files.push_back(MakeFile("readme.txt", 1, "v/x")); }, "",
       "windows-amd64: arquivo \"readme.txt\" não esperado (aceitos: kelvo-gateway.exe, vesk-server.exe)"},
      {"file twice",
       [](Manifest& m) { m.Platforms["windows-amd64"].Files.push_back(Gateway(m)); }, "",
       "windows-amd64: arquivo \"kelvo-gateway.exe\" repetido"},
      {"no vesk", [](Manifest& m) { m.Platforms["windows-amd64"].Files.pop_back(); }, "",
       "windows-amd64: falta o arquivo vesk-server.exe"},
      {"no files, gateway reported first", [](Manifest& m) { m.Platforms["windows-amd64"].Files.clear(); }, "",
       "windows-amd64: falta o arquivo kelvo-gateway.exe"},
      {"size 0", [](Manifest& m) { Gateway(m).Size = 0; }, "", gw + ": tamanho inválido (0)"},
      {"size negative", [](Manifest& m) { Gateway(m).Size = -1; }, "", gw + ": tamanho inválido (-1)"},
      {"size over 512 MiB", [](Manifest& m) { Gateway(m).Size = kMaxFileBytes + 1; }, "",
       gw + ": tamanho inválido (536870913)"},
      {"upper-case digest", [](Manifest& m) { Gateway(m).SHA256 = std::string(64, 'A'); }, "",
       gw + ": sha256 inválido"},
      {"short digest", [](Manifest& m) { Gateway(m).SHA256 = std::string(63, 'a'); }, "", gw + ": sha256 inválido"},
      {"empty encoding", [](Manifest& m) { Gateway(m).Encoding = ""; }, "", gw + ": encoding \"\" não suportado"},
      {"other encoding", [](Manifest& m) { Gateway(m).Encoding = "Gzip"; }, "",
       gw + ": encoding \"Gzip\" não suportado"},
      {"no parts", [](Manifest& m) { Gateway(m).Parts.clear(); }, "", gw + ": sem partes"},
      {"bad part path", [](Manifest& m) { Gateway(m).Parts[0].Path = "x/a"; }, "",
       gw + ": caminho de parte inválido (\"x/a\"): precisa começar com v/"},
      {"dot-dot part path", [](Manifest& m) { Gateway(m).Parts[0].Path = "v/../x"; }, "",
       gw + ": caminho de parte inválido (\"v/../x\")"},
      {"part size 0", [](Manifest& m) { Gateway(m).Parts[0].Size = 0; }, "",
       gw + ": parte v/1.2.3/windows-amd64/kelvo-gateway.exe.0 com tamanho 0 (máximo 26214400)"},
      {"part over 25 MiB",
       [](Manifest& m) { Gateway(m).Encoding = "gzip"; Gateway(m).Parts[0].Size = kMaxPartBytes + 1; }, "",
       gw + ": parte v/1.2.3/windows-amd64/kelvo-gateway.exe.0 com tamanho 26214401 (máximo 26214400)"},
      {"part digest", [](Manifest& m) { Gateway(m).Parts[0].SHA256 = "x"; }, "",
       gw + ": parte v/1.2.3/windows-amd64/kelvo-gateway.exe.0 com sha256 inválido"},
      {"gzip 10 bytes in one part of 5",
       [](Manifest& m) { Gateway(m).Encoding = "gzip"; Gateway(m).Parts[0].Size = 5; }, "", ""},
      {"identity 10 bytes in one part of 5", [](Manifest& m) { Gateway(m).Parts[0].Size = 5; }, "",
       gw + ": partes somam 5 bytes, arquivo tem 10"},
      {"two files of 300 MiB",
       [](Manifest& m) {
         // 300 MiB is within the limit for a single file, so only the platform's running total,
         // 600 MiB after the second file, can fail.
         const std::string dir = "v/1.2.3/windows-amd64";
         m.Platforms["windows-amd64"].Files = {MakeFile("kelvo-gateway.exe", 300 * kMiB, dir),
                                               MakeFile("vesk-server.exe", 300 * kMiB, dir)};
       },
       "", "windows-amd64: soma dos arquivos passa de 536870912 bytes"},
      {"files at the limit together",
       [](Manifest& m) {
         // 500 MiB + 12 MiB is exactly 536870912 bytes; the limit itself is accepted, for the
         // files and for the parts, which add up to the same.
         const std::string dir = "v/1.2.3/windows-amd64";
         m.Platforms["windows-amd64"].Files = {MakeFile("kelvo-gateway.exe", 500 * kMiB, dir),
                                               MakeFile("vesk-server.exe", 12 * kMiB, dir)};
       },
       "", ""},
      {"gzip parts over the limit",
       [](Manifest& m) {
         File& f = Gateway(m);
         // gzip is needed to reach the platform total: with identity, the parts would be refused
         // earlier for not matching the size of 10. The 21 parts of 25 MiB make 525 MiB, over the
         // limit of 512, while the file's own size stays small.
         f.Encoding = "gzip";
         f.Parts.assign(21, Part{"v/p", kMaxPartBytes, kHashB});
       },
       "", "windows-amd64: soma dos arquivos passa de 536870912 bytes"},
  };
  for (const auto& c : cases) {
    Manifest m = ValidManifest();
    c.change(m);
    Status st = ValidateManifest(&m, c.expected);
    if (c.want.empty()) {
      // The text after << is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
      continue;
    }
    // ASSERT leaves the test at the first row that is wrongly accepted, because error() below
    // needs a failed status.
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().message(), "atualização inválida: " + c.want) << c.name;
    EXPECT_TRUE(st.error().Is(ErrInvalidUpdate)) << c.name;
  }
}

TEST(ValidateManifest, NullManifest) {
  Status st = ValidateManifest(nullptr, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "atualização inválida: manifesto ausente");
  EXPECT_TRUE(st.error().Is(ErrInvalidUpdate));
}

// Expiry is judged only against a clock, never by ValidateManifest, so an
// installed folder keeps verifying after its file has gone stale.
TEST(CheckExpiry, RefusesOnlyAFileWhoseInstantHasPassed) {
  Manifest m = ValidManifest();
  // Thirty days after 2026-01-01 is 2026-01-31T00:00:00Z, the expiry shown in the message below.
  const Instant expires = m.Published.Add(std::chrono::hours(24 * 30));
  EXPECT_TRUE(CheckExpiry(m, expires.Add(std::chrono::hours(24 * 365))).has_value()) << "no expiry: never stale";
  m.Expires = expires;
  EXPECT_TRUE(ValidateManifest(&m, "").has_value());
  EXPECT_TRUE(CheckExpiry(m, m.Published).has_value());
  EXPECT_TRUE(CheckExpiry(m, expires).has_value()) << "the instant itself is still good";
  // In changes only the offset used for display: one second past expiry is 2026-01-31T00:00:01Z,
  // written as 21:00:01 on the 30th at -03:00. The clock reading looks earlier than the expiry,
  // yet the comparison is between instants and refuses the file.
  const Instant later = expires.Add(std::chrono::seconds(1)).In(-3 * 3600);
  Status st = CheckExpiry(m, later);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrInvalidUpdate));
  EXPECT_EQ(st.error().message(),
            "atualização inválida: o arquivo do canal venceu em 2026-01-31T00:00:00Z (agora são "
            "2026-01-30T21:00:01-03:00 pelo relógio desta máquina): o site de atualizações pode estar servindo uma "
            "cópia antiga; confira também se a data e a hora desta máquina estão certas");
  EXPECT_TRUE(ValidateManifest(&m, "").has_value()) << "still a valid manifest";
}

// RolloutPercent returns the stored number as it is; keeping it within 1 to 100 is
// ValidateManifest's work.
TEST(RolloutPercent, AbsentMeansEveryInstallation) {
  Manifest m = ValidManifest();
  EXPECT_EQ(RolloutPercent(m), 100);
  m.Rollout = RolloutInfo{25};
  EXPECT_EQ(RolloutPercent(m), 25);
}

// Calls validatePartPath directly, so the expected messages lack both the "atualização inválida: "
// prefix and the platform and file name that ValidateParts puts in front.
TEST(ValidatePartPath, Segments) {
  const std::string seg128(128, 's');
  // "v/" plus three segments of 128 with their slashes is 2 + 3 * 129 = 389 bytes; the filler of
  // 123 brings it to 512 and stays below the segment limit, so only the total length is at stake.
  std::string len512 = "v/" + seg128 + "/" + seg128 + "/" + seg128 + "/";
  len512 += std::string(512 - len512.size(), 'e');
  ASSERT_EQ(len512.size(), 512u);
  const std::string len513 = len512 + "x";
  struct PathCase {
    std::string path;
    std::string want;  // empty: accepted
  };
  const std::string prefix = "caminho de parte inválido (";
  // An empty segment is tried in the middle, at the end and right after "v/", and a segment of 129
  // characters stands against the accepted 128. The expected backslash is doubled twice, once for
  // C++ and once by the quoting in the message. The last row is one byte over the total limit.
  const PathCase cases[] = {
      {"v/1.2.3/windows-amd64/kelvo-gateway.exe.0", ""},
      {"v/a_b-C.9", ""},
      {"v/" + seg128, ""},
      {len512.substr(0, 2 + 128 * 3 + 3) + "x", ""},
      {"v/" + seg128 + "s", prefix + "\"v/" + seg128 + "s\")"},
      {"v/../x", prefix + "\"v/../x\")"},
      {"v/./x", prefix + "\"v/./x\")"},
      {"v/a//b", prefix + "\"v/a//b\")"},
      {"v/a/", prefix + "\"v/a/\")"},
      {"v/", prefix + "\"v/\")"},
      {"v/a b", prefix + "\"v/a b\")"},
      {"v/a\\b", prefix + "\"v/a\\\\b\")"},
      {"v/ç", prefix + "\"v/ç\")"},
      {"x/a", prefix + "\"x/a\"): precisa começar com v/"},
      {"v", prefix + "\"v\"): precisa começar com v/"},
      {"/v/a", prefix + "\"/v/a\"): precisa começar com v/"},
      {"V/a", prefix + "\"V/a\"): precisa começar com v/"},
      {len513, prefix + Quote(len513) + "): precisa começar com v/"},
  };
  for (const auto& c : cases) {
    Status st = validatePartPath(c.path);
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << c.path << ": " << st.error().message();
      continue;
    }
    ASSERT_FALSE(st.has_value()) << c.path;
    EXPECT_EQ(st.error().message(), c.want);
    // ValidateParts adds the kind when it wraps the error; a plain one here keeps the prefix from
    // appearing twice.
    EXPECT_FALSE(st.error().Is(ErrInvalidUpdate)) << "the caller wraps it";
  }
}

TEST(ValidateManifest, Len512PathAccepted) {
  Manifest m = ValidManifest();
  std::string path = "v/" + std::string(128, 'a') + "/" + std::string(128, 'b') + "/" + std::string(128, 'c') + "/";
  path += std::string(512 - path.size(), 'd');
  Gateway(m).Parts[0].Path = path;
  EXPECT_TRUE(ValidateManifest(&m, "").has_value());
}

// Validation builds its expected file names from these two functions, so their results decide
// which names a platform may list. The last check shows that the dash belongs to the prefix.
TEST(BinaryNames, PerPlatform) {
  EXPECT_EQ(GatewayBinary("windows-amd64"), "kelvo-gateway.exe");
  EXPECT_EQ(VeskBinary("windows-amd64"), "vesk-server.exe");
  EXPECT_EQ(GatewayBinary("windows-arm64"), "kelvo-gateway.exe");
  EXPECT_EQ(GatewayBinary("linux-amd64"), "kelvo-gateway");
  EXPECT_EQ(VeskBinary("linux-amd64"), "vesk-server");
  EXPECT_EQ(GatewayBinary("windowsx-amd64"), "kelvo-gateway");
}

}  // namespace
}  // namespace kelvo::update
