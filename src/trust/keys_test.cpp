/*
 * Checks key parsing from the smallest piece up: the id rule, one decoded key, the extra-keys
 * setting, the combined set, and last the set this build really carries. The tables compare whole
 * error messages, so a change of wording in the key code or in the curve check must be made here
 * too. Most inputs derive from two fixed keys, while the last two tests read the key files under
 * tests/keys and depend on the build's settings.
 */
#include "trust/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/build_info.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

// A file that can't be opened gives an empty string; the decoding checks in the callers then fail,
// so a missing file shows up there.
std::string ReadTestKeyFile(const char* name) {
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/keys/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes two digits at a time, so "d75a" becomes the bytes 0xd7 and 0x5a. An odd last digit is
// dropped, and std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Two valid keys (RFC 8032 test vectors 1 and 2).
const std::string kKeyA = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kKeyB = Unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
// Constants of one file are initialised from top to bottom, so the encoded forms must stay below
// the raw keys they are made from.
const std::string kPubA = Base64Encode(kKeyA);
const std::string kPubB = Base64Encode(kKeyB);
// 32 bytes that are not a point of the curve, and a point of order 4.
const std::string kOffCurve = Base64Encode(Unhex("0200000000000000000000000000000000000000000000000000000000000000"));
const std::string kOrder4 = Base64Encode(std::string(32, '\0'));
const std::string kBadKeyMsg = "chave pública ed25519 inválida (esperado base64 de 32 bytes)";

// The pair of 64 and 65 characters pins the upper limit. "gw=1" has to fail because "=" ends the
// id in the extra-keys setting.
TEST(Keys, ValidKeyID) {
  const std::pair<std::string, bool> cases[] = {
      {"gw-2026-1", true},          {"kelvo-test-1", true},  {"A.b_C-9", true},
      {std::string(64, 'k'), true}, {std::string(65, 'k'), false}, {"", false},
      {"gw 2026", false},           {"gw/1", false},         {"gw=1", false},
      {"chave-ç", false},           {"k\n", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(validKeyID(id), ok) << id;
}

// Lengths of 31 and 33 bytes sit on both sides of the right one. Cutting the text to 43 characters
// removes only its last one, the padding, since 32 bytes encode to 44. The last two rows have the
// right length and so get past the length test to the curve check, which has messages of its own.
TEST(Keys, DecodePublicKey) {
  const std::string refused = "chave pública ed25519 recusada: ";
  const std::pair<std::string, std::string> cases[] = {  // text, error ("" for success)
      {kPubA, ""},
      {"  " + kPubA + "\n", ""},
      {Base64Encode(kKeyA.substr(0, 31)), kBadKeyMsg},
      {Base64Encode(kKeyA + "A"), kBadKeyMsg},
      {kPubA.substr(0, 43), kBadKeyMsg},
      {"not base64!", kBadKeyMsg},
      {"", kBadKeyMsg},
      {kOffCurve, refused + "não é um ponto da curva"},
      {kOrder4, refused + "ponto de ordem pequena"},
  };
  for (const auto& [text, want] : cases) {
    Result<std::string> key = decodePublicKey(text);
    EXPECT_EQ(key.has_value(), want.empty()) << text;
    if (key) {
      // Both rows that succeed encode the same key, so one expected value is enough.
      EXPECT_EQ(*key, kKeyA);
    } else {
      EXPECT_EQ(key.error().message(), want) << text;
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
  const std::string& a = kKeyA;
  const std::string& b = kKeyB;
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
      {"key off the curve", "k=" + kPubA + ",bent=" + kOffCurve,
       "update: chave extra \"bent\": chave pública ed25519 recusada: não é um ponto da curva", {}},
      {"key of small order", "tiny=" + kOrder4,
       "update: chave extra \"tiny\": chave pública ed25519 recusada: ponto de ordem pequena", {}},
      {"stops at the first bad entry", "x,k=QUJD", "update: chave extra inválida no build (\"x\"): esperado <keyId>=<base64>",
       {}},
  };
  for (const auto& c : cases) {
    // Each case starts with the built-in id already present, which shows whether a setting leaves
    // it alone or replaces it.
    KeySet keys = {{"gw-2026-1", a}};
    Status st = addExtraKeys(&keys, c.setting);
    if (c.want.empty()) {
      ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
      EXPECT_EQ(keys, c.keys) << c.name;
    } else {
      // After an error the map is not compared, so the empty sets in the failing rows say nothing
      // about what it holds by then. ASSERT also leaves the whole test, which keeps st.error()
      // from being read on a success.
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().message(), c.want) << c.name;
    }
  }
}

// The four characters after "=" are well-formed Base64 but carry only three bytes, so the length
// test refuses them. The outer message names the id, and the inner error must stay reachable as
// its single cause.
TEST(Keys, BadKeyErrorIsWrapped) {
  KeySet keys;
  Status st = addExtraKeys(&keys, "k=QUJD");
  ASSERT_FALSE(st.has_value());
  ASSERT_EQ(st.error().causes().size(), 1u);
  EXPECT_EQ(st.error().causes()[0].message(), kBadKeyMsg);
}

TEST(Keys, BuildTrustedKeys) {
  Result<KeySet> ok = BuildTrustedKeys(kPubA, "extra=" + kPubB);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (KeySet{{"gw-2026-1", kKeyA}, {"extra", kKeyB}}));

  // The built-in key is decoded first, so its error comes back before the extra setting is looked
  // at.
  Result<KeySet> badBuiltin = BuildTrustedKeys("QUJD", "");
  ASSERT_FALSE(badBuiltin.has_value());
  EXPECT_EQ(badBuiltin.error().message(), "update: chave embutida \"gw-2026-1\": " + kBadKeyMsg);

  Result<KeySet> offCurveBuiltin = BuildTrustedKeys(kOffCurve, "");
  ASSERT_FALSE(offCurveBuiltin.has_value());
  EXPECT_EQ(offCurveBuiltin.error().message(),
            "update: chave embutida \"gw-2026-1\": chave pública ed25519 recusada: não é um ponto da curva");

  // One bad extra entry fails the whole set even though the built-in key is good.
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
  // An extra entry with the built-in id replaces that key, so the comparison holds only when the
  // setting has none.
  if (extra.find("gw-2026-1=") == std::string::npos) {
    EXPECT_EQ(keys.at("gw-2026-1"), *builtin);
  }
  if (extra.find("kelvo-test-1=") != std::string::npos) {
    Result<std::string> test = decodePublicKey(ReadTestKeyFile("test-release.pub"));
    ASSERT_TRUE(test.has_value());
    EXPECT_EQ(keys.at("kelvo-test-1"), *test);
  }
  // Equal addresses show that both calls return the same object, not two equal sets.
  EXPECT_EQ(&TrustedKeys(), &keys) << "built once";
}

// Derives the public key from the stored seed and compares it with the stored public key, so
// replacing just one of the two files fails here.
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
