/*
 * Tests the key set that release envelopes are checked against, from single values up to the set
 * of the running build. Ids and keys are checked alone first, then addExtraKeys, which parses
 * comma-separated id=base64 entries into an existing set, then BuildTrustedKeys, which joins the
 * built-in key with such extras. The last two tests use the build's own settings and key files
 * from the source tree, so their outcome depends on both. Error messages are compared whole, so
 * rewording one breaks these tests.
 */
#include "update/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/build_info.h"
#include "update/crypto.h"

namespace kelvo::update {
namespace {

// A file that can't be opened gives an empty string, which decodePublicKey refuses, so the
// callers' assertions catch it.
std::string ReadTestKeyFile(const char* name) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/keys/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// 32 bytes encode to 44 characters, the last one "=" padding. Keys of one repeated letter make it
// plain which key ended up under an id.
const std::string kPubA = Base64Encode(std::string(32, 'A'));
const std::string kPubB = Base64Encode(std::string(32, 'B'));
const std::string kBadKeyMsg = "chave pública ed25519 inválida (esperado base64 de 32 bytes)";

TEST(Keys, ValidKeyID) {
  // The length limit is tested from both sides: 64 characters pass, 65 fail. "=" must stay out of
  // ids because it ends the id in an extra-keys entry.
  const std::pair<std::string, bool> cases[] = {
      {"gw-2026-1", true},          {"kelvo-test-1", true},  {"A.b_C-9", true},
      {std::string(64, 'k'), true}, {std::string(65, 'k'), false}, {"", false},
      {"gw 2026", false},           {"gw/1", false},         {"gw=1", false},
      {"chave-ç", false},           {"k\n", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(validKeyID(id), ok) << id;
}

TEST(Keys, DecodePublicKey) {
  // Outer whitespace is tolerated, but the length is exact: 31 and 33 bytes both fail. Cutting
  // kPubA to 43 characters drops only its padding, and that alone is refused.
  const std::pair<std::string, bool> cases[] = {
      {kPubA, true},
      {"  " + kPubA + "\n", true},
      {Base64Encode(std::string(31, 'A')), false},
      {Base64Encode(std::string(33, 'A')), false},
      {kPubA.substr(0, 43), false},
      {"not base64!", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    Result<std::string> key = decodePublicKey(text);
    EXPECT_EQ(key.has_value(), ok) << text;
    if (key) {
      EXPECT_EQ(*key, std::string(32, 'A'));
    } else {
      EXPECT_EQ(key.error().message(), kBadKeyMsg);
    }
  }
}

TEST(Keys, AddExtraKeys) {
  struct Case {
    const char* name;
    std::string setting;
    std::string want;  // error message; empty for success
    KeySet keys;       // expected set on success
  };
  const std::string a(32, 'A'), b(32, 'B');
  // Since the base64 text can itself end in "=", an entry has to be split at its first one. Blank
  // entries are skipped, and errors quote the entry after trimming. "QUJD" has four characters,
  // which can hold at most three bytes, so it fails on length and not on its alphabet.
  const Case cases[] = {
      {"empty setting", "", "", {{"gw-2026-1", a}}},
      {"only separators and spaces", " , ,, ", "", {{"gw-2026-1", a}}},
      {"one entry", "kelvo-test-1=" + kPubB, "", {{"gw-2026-1", a}, {"kelvo-test-1", b}}},
      {"trimmed entries", "  one=" + kPubB + " ,\ttwo= " + kPubA + "\n", "",
       {{"gw-2026-1", a}, {"one", b}, {"two", a}}},
      {"replaces the built-in key", "gw-2026-1=" + kPubB, "", {{"gw-2026-1", b}}},
      {"later entry replaces earlier", "k=" + kPubA + ",k=" + kPubB, "", {{"gw-2026-1", a}, {"k", b}}},
      {"no equals sign", " noequals ", "update: chave extra inválida no build (\"noequals\"): esperado <keyId>=<base64>",
       {}},
      {"bad key id", "bad id=" + kPubA,
       "update: chave extra inválida no build (\"bad id=" + kPubA + "\"): esperado <keyId>=<base64>", {}},
      {"empty key id", "=" + kPubA,
       "update: chave extra inválida no build (\"=" + kPubA + "\"): esperado <keyId>=<base64>", {}},
      {"bad key", "k=" + kPubA + ",short=QUJD", "update: chave extra \"short\": " + kBadKeyMsg, {}},
      {"stops at the first bad entry", "x,k=QUJD", "update: chave extra inválida no build (\"x\"): esperado <keyId>=<base64>",
       {}},
  };
  for (const auto& c : cases) {
    // Each case starts from the built-in key alone, so the result shows whether an entry was added
    // or replaced it. The set is compared only on success; what a failed call leaves in it is not
    // pinned.
    KeySet keys = {{"gw-2026-1", a}};
    Status st = addExtraKeys(&keys, c.setting);
    if (c.want.empty()) {
      ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
      EXPECT_EQ(keys, c.keys) << c.name;
    } else {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().message(), c.want) << c.name;
    }
  }
}

TEST(Keys, BadKeyErrorIsWrapped) {
  KeySet keys;
  Status st = addExtraKeys(&keys, "k=QUJD");
  ASSERT_FALSE(st.has_value());
  // The decoding error must stay reachable as a cause, not just as text inside the outer message.
  ASSERT_EQ(st.error().causes().size(), 1u);
  EXPECT_EQ(st.error().causes()[0].message(), kBadKeyMsg);
}

TEST(Keys, BuildTrustedKeys) {
  Result<KeySet> ok = BuildTrustedKeys(kPubA, "extra=" + kPubB);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (KeySet{{"gw-2026-1", std::string(32, 'A')}, {"extra", std::string(32, 'B')}}));

  // A bad built-in key reports the bare decoding error, while a bad extra carries the "update:
  // chave extra" prefix, which tells the two sources apart.
  Result<KeySet> badBuiltin = BuildTrustedKeys("QUJD", "");
  ASSERT_FALSE(badBuiltin.has_value());
  EXPECT_EQ(badBuiltin.error().message(), kBadKeyMsg);

  Result<KeySet> badExtra = BuildTrustedKeys(kPubA, "oops");
  ASSERT_FALSE(badExtra.has_value());
  EXPECT_EQ(badExtra.error().message(), "update: chave extra inválida no build (\"oops\"): esperado <keyId>=<base64>");
}

TEST(Keys, ThisBuildsTrustedKeys) {
  ASSERT_TRUE(InitTrustedKeys().has_value());
  const KeySet& keys = TrustedKeys();
  Result<std::string> builtin = decodePublicKey(build::kTrustedKey);
  ASSERT_TRUE(builtin.has_value());
  const std::string extra = build::kExtraKeys;
  // An extra entry may replace the built-in key, so the comparison holds only when the build's
  // extras don't name that id.
  if (extra.find("gw-2026-1=") == std::string::npos) {
    EXPECT_EQ(keys.at("gw-2026-1"), *builtin);
  }
  // Only builds that include the test key are compared with its public key file.
  if (extra.find("kelvo-test-1=") != std::string::npos) {
    Result<std::string> test = decodePublicKey(ReadTestKeyFile("test-release.pub"));
    ASSERT_TRUE(test.has_value());
    EXPECT_EQ(keys.at("kelvo-test-1"), *test);
  }
  EXPECT_EQ(&TrustedKeys(), &keys) << "built once";
}

// Derives the public key from the private seed and compares it with the stored one, so replacing
// just one of the two files fails here.
TEST(Keys, TestKeyFilesArePair) {
  Result<std::string> seed = Base64Decode(ReadTestKeyFile("test-release.key"));
  ASSERT_TRUE(seed.has_value());
  ASSERT_EQ(seed->size(), kEd25519SeedSize);
  Result<std::string> pub = Ed25519PublicFromSeed(*seed);
  ASSERT_TRUE(pub.has_value());
  Result<std::string> want = decodePublicKey(ReadTestKeyFile("test-release.pub"));
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(*pub, *want);
}

}  // namespace
}  // namespace kelvo::update
