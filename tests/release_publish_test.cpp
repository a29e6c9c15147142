/*
 * Publishes small releases into a temporary site and checks the result with the code that reads
 * them: the signed envelope is verified, then the parts are joined, hashed and unpacked. Refused
 * options must leave a live site as it was. The KeyFiles tests cover the signing key's file, from
 * its creation to the choice of key by id. PublishTest makes a new key pair for each test, while
 * the last test reads a key kept in the source tree.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "base/base64.h"
#include "base/strings.h"
#include "fs/file.h"
#include "fs/path.h"
#include "kelvo-release/publish.h"
#include "release/envelope.h"
#include "support/temp_dir.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// Unpacks exactly one gzip stream. Truncated or damaged input ends the loop with a code other than
// Z_STREAM_END, which fails the check after it.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is zlib's largest window, and adding 16 makes it accept a gzip header and trailer instead
  // of the zlib ones.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is what this round produced.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "one gzip stream, nothing after it";
  inflateEnd(&zs);
  return out;
}

// The same seed gives the same bytes on any platform, as unsigned overflow wraps. The top byte is
// taken because the low bits of such a generator repeat after short periods.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

class PublishTest : public testing::Test {
 protected:
  void SetUp() override {
    Result<update::Ed25519KeyPair> k = update::Ed25519GenerateKey();
    ASSERT_TRUE(k.has_value());
    key_ = *k;
    // Holds the public half only, as a reader of the site would.
    keys_ = {{"release-test", key_.pub}};
    site_ = dir_.Join("site");
    gateway_ = dir_.Join("gateway.bin");
    vesk_ = dir_.Join("vesk.bin");
    WriteFileOrFail(gateway_, gatewayData_);
    WriteFileOrFail(vesk_, veskData_);
  }

  // A valid set of options that each test alters as needed. With parts of 1000 bytes, the
  // 2500-byte gateway needs three parts and the 1000-byte vesk fills exactly one. The fixed
  // publication time lets a test compare it exactly.
  PublishOptions Options() const {
    PublishOptions o;
    o.Site = site_;
    o.Seed = key_.seed;
    o.KeyID = "release-test";
    o.Channel = "stable";
    o.Version = "1.2.3";
    o.Platform = "windows-amd64";
    o.Gateway = gateway_;
    o.Vesk = vesk_;
    o.PartSize = 1000;
    o.GzipLevel = 1;
    o.Published = Instant::FromUnix(1767225600);
    return o;
  }

  // The bytes of a file as the launcher would assemble them from the site.
  std::string Joined(const update::File& f) const {
    std::string joined;
    for (const update::Part& p : f.Parts) {
      const std::string data = ReadFileOrFail(platform::JoinPath(site_, p.Path));
      // Size and hash of a part describe the bytes as stored, thus the compressed ones when the
      // file is gzip.
      EXPECT_EQ(static_cast<int64_t>(data.size()), p.Size) << p.Path;
      EXPECT_EQ(update::HexLower(update::Sha256::Sum(data)), p.SHA256) << p.Path;
      EXPECT_TRUE(update::validatePartPath(p.Path).has_value()) << p.Path;
      joined += data;
    }
    // Parts are slices of one compressed stream, not streams of their own, so they must be joined
    // in order before unpacking.
    return f.Encoding == "gzip" ? Gunzip(joined) : joined;
  }

  TempDir dir_;
  update::Ed25519KeyPair key_;
  update::KeySet keys_;
  std::string site_, gateway_, vesk_;
  const std::string gatewayData_ = Pattern(2500, 1);
  const std::string veskData_ = std::string(1000, 'v');
};

// The second round publishes over the first in the same site, with the same version and source
// files but the other encoding.
TEST_F(PublishTest, IdentityAndGzipRoundTrip) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "identity");
    PublishOptions o = Options();
    o.Gzip = gzip;
    o.Launcher = "1.1.0";
    o.MinLauncher = "1.0.0";
    o.AllowDowngrade = true;
    Result<Published> pub = Publish(o);
    ASSERT_TRUE(pub.has_value()) << pub.error().message();
    EXPECT_EQ(pub->ChannelFile, platform::JoinPath(site_, "channels", "stable.json"));
    // Raw must be the very bytes on disk, since the checks below verify Raw and not the file.
    EXPECT_EQ(ReadFileOrFail(pub->ChannelFile), pub->Raw);

    Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(pub->Raw, "stable", keys_);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->Version, "1.2.3");
    EXPECT_EQ(m->Published, Instant::FromUnix(1767225600));
    EXPECT_TRUE(m->AllowDowngrade);
    EXPECT_EQ(m->MinLauncher, "1.0.0");
    ASSERT_TRUE(m->Launcher.has_value());
    EXPECT_EQ(m->Launcher->Version, "1.1.0");
    const auto& files = m->Platforms.at("windows-amd64").Files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Name, "kelvo-gateway.exe");
    EXPECT_EQ(files[1].Name, "vesk-server.exe");
    EXPECT_EQ(files[0].Encoding, gzip ? "gzip" : "identity");
    // Size and hash of a file are those of the unpacked content, so they are the same in both
    // rounds.
    EXPECT_EQ(files[0].Size, 2500);
    EXPECT_EQ(files[0].SHA256, update::HexLower(update::Sha256::Sum(gatewayData_)));
    // With gzip the number of parts depends on the compressed length, which is zlib's affair, so
    // it is not checked.
    if (!gzip) {
      EXPECT_EQ(files[0].Parts.size(), 3u) << "2500 bytes in parts of 1000";
    }
    EXPECT_EQ(Joined(files[0]), gatewayData_);
    EXPECT_EQ(Joined(files[1]), veskData_);
  }
}

// The lengths that matter lie around a multiple of the part size: 1001 bytes give 1000 and 1,
// while 2000 give two full parts and no empty third.
TEST_F(PublishTest, PartBoundaries) {
  struct Case {
    int64_t size, partSize;
    std::vector<int64_t> parts;
  };
  const Case cases[] = {
      {1, 1000, {1}},
      {999, 1000, {999}},
      {1000, 1000, {1000}},
      {1001, 1000, {1000, 1}},
      {2000, 1000, {1000, 1000}},
      {5, 1, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    WriteFileOrFail(gateway_, Pattern(static_cast<size_t>(c.size), 7));
    PublishOptions o = Options();
    o.PartSize = c.partSize;
    Result<Published> pub = Publish(o);
    ASSERT_TRUE(pub.has_value()) << pub.error().message();
    std::vector<int64_t> got;
    for (const auto& p : pub->Manifest.Platforms.at("windows-amd64").Files[0].Parts) got.push_back(p.Size);
    EXPECT_EQ(got, c.parts) << c.size << "/" << c.partSize;
  }
}

TEST_F(PublishTest, RepublishingKeepsPartsOfTheLiveRelease) {
  Result<Published> first = Publish(Options());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Other content under the same version number: were parts named by version and position alone,
  // the first release's would be overwritten.
  WriteFileOrFail(gateway_, Pattern(2500, 2));
  Result<Published> second = Publish(Options());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // A launcher that fetched the first channel file can still download it.
  Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(first->Raw, "stable", keys_);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(Joined(m->Platforms.at("windows-amd64").Files[0]), gatewayData_);
  EXPECT_EQ(ReadFileOrFail(second->ChannelFile), second->Raw);
}

// Each case spoils one field of otherwise valid options, and the whole message is compared. The
// site must then hold the same channel file and the same part names as before.
TEST_F(PublishTest, RefusesWithTheLaunchersMessageAndLeavesTheSiteAlone) {
  Result<Published> live = Publish(Options());
  ASSERT_TRUE(live.has_value());
  // Taken after the live release is in place, so a refused run that wrote a part under a new name
  // would show as a difference.
  const auto before = testutil::ListDir(platform::JoinPath(site_, "v/1.2.3/windows-amd64"));
  struct Case {
    const char* name;
    std::function<void(PublishOptions&)> change;
    std::string want;
  };
  const std::string big = dir_.Join("big.bin");
  // The launcher's own rules, about the channel file that would be written.
  const std::string rule = live->ChannelFile + ": atualização inválida: ";
  // Breaches of the manifest's rules open with the channel file's path. An unknown channel, a part
  // size, a key id or a source file out of range is reported without it. The part size tried is
  // one above the limit of 26214400.
  const Case cases[] = {
      {"version with build metadata", [](PublishOptions& o) { o.Version = "1.2.3+b"; },
       rule + "versão inválida no manifesto (\"1.2.3+b\")"},
      {"dirty build on stable", [](PublishOptions& o) { o.Version = "1.2.3-dirty"; },
       rule + "versão de árvore suja (1.2.3-dirty) só pode ir para o canal dev"},
      {"unknown channel", [](PublishOptions& o) { o.Channel = "Stable"; }, "canal desconhecido (\"Stable\")"},
      {"bad platform", [](PublishOptions& o) { o.Platform = "Windows-amd64"; },
       rule + "plataforma inválida (\"Windows-amd64\")"},
      {"bad launcher", [](PublishOptions& o) { o.Launcher = "latest"; },
       rule + "versão do lançador inválida (\"latest\")"},
      {"bad minLauncher", [](PublishOptions& o) { o.MinLauncher = "1"; }, rule + "minLauncher inválido (\"1\")"},
      {"zero published", [](PublishOptions& o) { o.Published = Instant(); },
       rule + "manifesto sem data de publicação"},
      {"empty gateway",
       [&](PublishOptions& o) {
         // The file lies beside the site folder, not in it, so writing it does not disturb the
         // listings compared below.
         WriteFileOrFail(big, "");
         o.Gateway = big;
       },
       big + ": tamanho inválido (0 bytes; o lançador aceita de 1 a 536870912)"},
      {"part size too big", [](PublishOptions& o) { o.PartSize = 26214401; },
       "tamanho de parte 26214401 fora de 1..26214400"},
      {"bad key id", [](PublishOptions& o) { o.KeyID = "bad id"; }, "keyId inválido (\"bad id\")"},
  };
  for (const auto& c : cases) {
    PublishOptions o = Options();
    WriteFileOrFail(gateway_, Pattern(2500, 3));  // new content: new part names if anything were written
    c.change(o);
    Result<Published> pub = Publish(o);
    ASSERT_FALSE(pub.has_value()) << c.name;
    EXPECT_EQ(pub.error().message(), c.want) << c.name;
    // Compared after each case rather than at the end, so that a failure names the case that
    // touched the live release.
    EXPECT_EQ(ReadFileOrFail(live->ChannelFile), live->Raw) << c.name;
    EXPECT_EQ(testutil::ListDir(platform::JoinPath(site_, "v/1.2.3/windows-amd64")), before) << c.name;
  }
  // One case asks for channel "Stable"; neither it nor any other may leave a second channel file.
  EXPECT_EQ(testutil::ListDir(platform::JoinPath(site_, "channels")), std::vector<std::string>{"stable.json"});
}

// The gateway exists and only the second source is missing, yet no channels folder may appear: a
// manifest must not go out for an incomplete release.
TEST_F(PublishTest, MissingSourceFails) {
  PublishOptions o = Options();
  o.Vesk = dir_.Join("missing.bin");
  Result<Published> pub = Publish(o);
  ASSERT_FALSE(pub.has_value());
  EXPECT_FALSE(std::filesystem::exists(platform::ToFsPath(platform::JoinPath(site_, "channels"))));
}

// Keygen returns the "id=key" text meant for publication and writes the private half to the file.
// The file is read back to check that both describe the same pair.
TEST(KeyFiles, KeygenRecordsTheIdAndPublicKeyOwnerOnlyAndRefusesToOverwrite) {
  TempDir dir;
  const std::string path = dir.Join("release.key");
  Result<std::string> pub = Keygen(path, "gw-2027-1");
  ASSERT_TRUE(pub.has_value()) << pub.error().message();
  ASSERT_TRUE(pub->starts_with("gw-2027-1="));
  const std::string text = ReadFileOrFail(path);
  EXPECT_NE(text.find("\nid gw-2027-1\n"), std::string::npos) << text;
  // 10 is the length of "gw-2027-1=", so the rest is the encoded public key.
  EXPECT_NE(text.find("\npublica " + pub->substr(10) + "\n"), std::string::npos) << text;

  Result<SigningKey> key = ReadKeyFile(path);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(key->ID, "gw-2027-1");
  EXPECT_EQ(pub->find(Base64Encode(key->Seed)), std::string::npos) << "the private half is never printed";
  update::KeySet keys;
  // The returned text must be accepted as it is by the parser of extra keys, which files the key
  // under its id.
  ASSERT_TRUE(update::addExtraKeys(&keys, *pub).has_value());
  EXPECT_EQ(keys.at("gw-2027-1"), update::Ed25519PublicFromSeed(key->Seed).value());
  EXPECT_EQ(key->Public, keys.at("gw-2027-1"));

  if (!platform::WindowsPaths()) {
    const auto perms = std::filesystem::status(platform::ToFsPath(path)).permissions();
    // The mask drops bits beyond the ordinary permissions; what remains must be exactly 0600.
    // Windows has no such modes, hence the condition.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_FALSE(Keygen(path, "gw-2027-1").has_value());
  EXPECT_FALSE(Keygen(path, "gw-2027-1", /*dryRun=*/true).has_value()) << "a dry run says what the real one would";
  // Neither refused call, real or dry, may have altered the existing key.
  EXPECT_EQ(ReadFileOrFail(path), text);
  EXPECT_FALSE(Keygen(dir.Join("other.key"), "bad id").has_value());
  ASSERT_TRUE(Keygen(dir.Join("dry.key"), "gw-2027-2", /*dryRun=*/true).has_value());
  // A dry run that succeeds still reports success without creating the file.
  EXPECT_FALSE(testutil::TryReadFile(dir.Join("dry.key")).has_value());
}

// Both forms are read; a file whose parts disagree, or an id given that is
// not the file's, is refused before anything is signed.
TEST(KeyFiles, ReadingAndChoosingTheSigningKey) {
  TempDir dir;
  const std::string seed64 = ReadFileOrFail(std::string(KELVO_SOURCE_DIR) + "/tests/keys/test-release.key");
  // The stored text ends in whitespace or may do so, and the decoder gets it trimmed.
  const std::string seed = Base64Decode(std::string(TrimSpace(seed64))).value();
  const std::string pub = update::Ed25519PublicFromSeed(seed).value();
  // A valid public key that does not belong to the seed, for the case where the two halves
  // disagree.
  const std::string other = update::Ed25519GenerateKey().value().pub;
  const std::string current = FormatKeyFile(SigningKey{"acme-1", pub, seed});
  struct Case {
    const char* name;
    std::string text;
    std::string idFlag;
    std::string wantID;  // empty: refused
    std::string wantErr;
  };
  // The older form holds just the seed, so the id has to come from the flag; the current form
  // records it, and a flag may only confirm it. Cut to 40 characters, the base64 text still
  // decodes, but to 30 bytes instead of 32.
  const Case cases[] = {
      {"seed only, id given", seed64, "kelvo-test-1", "kelvo-test-1", ""},
      {"seed only with spaces", "  " + seed64 + "\r\n\n", "kelvo-test-1", "kelvo-test-1", ""},
      {"seed only, no id", seed64, "", "", "guarda só a chave privada, sem o id: dê --id com o id desta chave"},
      {"seed only, bad id", seed64, "bad id", "", "--id inválido (\"bad id\")"},
      {"truncated seed", seed64.substr(0, 40), "k", "", "chave privada inválida (esperado base64 de 32 bytes)"},
      {"empty", "", "k", "", "chave privada inválida"},
      {"current, no id given", current, "", "acme-1", ""},
      {"current, same id", current, "acme-1", "acme-1", ""},
      {"current, another id", current, "gw-2026-1", "",
       "é a chave \"acme-1\", não \"gw-2026-1\": assinar com ela sob outro id faria todo lançador recusar o canal"},
      {"public key of another pair", FormatKeyFile(SigningKey{"acme-1", other, seed}), "", "",
       "a chave pública gravada não é a da chave privada; o arquivo foi alterado"},
      {"line repeated", current + "id acme-2\n", "", "", "linha inesperada (\"id\")"},
      {"bad recorded id", FormatKeyFile(SigningKey{"a b", pub, seed}), "", "", "id da chave inválido (\"a b\")"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Join("k");
    WriteFileOrFail(path, c.text);
    Result<SigningKey> key = LoadSigningKey(path, c.idFlag);
    if (c.wantID.empty()) {
      ASSERT_FALSE(key.has_value()) << c.name;
      EXPECT_NE(key.error().message().find(c.wantErr), std::string::npos) << c.name << ": " << key.error().message();
      // An error about the file opens with its path; one about the flag opens with --id and need
      // not name the file.
      EXPECT_TRUE(key.error().message().starts_with(path) || c.wantErr.starts_with("--id")) << key.error().message();
    } else {
      ASSERT_TRUE(key.has_value()) << c.name << ": " << key.error().message();
      EXPECT_EQ(key->ID, c.wantID) << c.name;
      // The seed-only form has no recorded public key, so the one compared next must have been
      // derived from the seed.
      EXPECT_EQ(key->Seed, seed) << c.name;
      EXPECT_EQ(key->Public, pub) << c.name;
    }
  }
  EXPECT_FALSE(ReadKeyFile(dir.Join("missing")).has_value());
}

}  // namespace
}  // namespace kelvo::release
