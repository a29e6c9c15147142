/*
 * Checks which channel files VerifyEnvelopeWithKeys accepts and which message each refusal
 * carries. The fixture makes fresh keys for every test, ValidPayload supplies a manifest that
 * passes validation, and the helpers sign and wrap it. Tests then spoil one part of the result, or
 * several at once to show which check answers first. The remaining tests pin down what is
 * tolerated: padding up to the size limit, line breaks in Base64, and loosely written member
 * names.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "release/envelope.h"
#include "release/manifest.h"
#include "release/manifest_write.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

// Nothing here reads the files the manifest lists, so a hash of the right shape is enough.
const std::string kHash(64, 'd');

// Each file has a single part that repeats the file's own 3 and hash, so the two levels agree.
std::string ValidPayload(const std::string& channel = "stable") {
  Manifest m;
  m.Schema = 1;
  m.Product = "kelvo-gateway";
  m.Channel = channel;
  m.Version = "2.0.0";
  m.Published = Instant::FromUnix(1767225600);
  m.Platforms["windows-amd64"].Files = {
      File{"kelvo-gateway.exe", 3, kHash, "identity", {Part{"v/2.0.0/g", 3, kHash}}},
      File{"vesk-server.exe", 3, kHash, "identity", {Part{"v/2.0.0/v", 3, kHash}}},
  };
  return MarshalManifest(m);
}

class EnvelopeTest : public testing::Test {
 protected:
  void SetUp() override {
    Result<Ed25519KeyPair> k = Ed25519GenerateKey();
    ASSERT_TRUE(k.has_value());
    key_ = *k;
    Result<Ed25519KeyPair> other = Ed25519GenerateKey();
    ASSERT_TRUE(other.has_value());
    other_ = *other;
    // The key in other_ is left out of the set, so its signatures must fail. The short key is one
    // byte under the 32 of an Ed25519 public key, which makes its id known but unusable.
    keys_ = {{"release-1", key_.pub}, {"short-key", key_.pub.substr(0, 31)}};
  }

  // An envelope with the given parts; the signature is made over `signed_payload`.
  std::string Envelope(const std::string& keyID, const std::string& signedPayload, const std::string& sentPayload,
                       const std::string& seed) const {
    // Signed and sent payloads are separate so that a test can make them differ. Within the
    // fixture the name Envelope means this method and hides the struct, so the struct is built
    // below from a bare braced list in member order: id, signature, payload.
    Result<std::string> sig = Ed25519Sign(seed, signedPayload);
    EXPECT_TRUE(sig.has_value());
    return MarshalEnvelope({keyID, Base64Encode(*sig), Base64Encode(sentPayload)});
  }
  std::string Signed(const std::string& payload, const std::string& keyID = "release-1") const {
    return Envelope(keyID, payload, payload, key_.seed);
  }

  Ed25519KeyPair key_, other_;
  KeySet keys_;
};

TEST_F(EnvelopeTest, AcceptsAndReturnsManifest) {
  Result<Manifest> m = VerifyEnvelopeWithKeys(Signed(ValidPayload()), "stable", keys_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->Version, "2.0.0");
  EXPECT_EQ(m->Channel, "stable");
  EXPECT_EQ(m->Platforms.at("windows-amd64").Files.size(), 2u);
}

TEST_F(EnvelopeTest, SizeLimitCountsRawBytes) {
  const std::string env = Signed(ValidPayload());
  // Spaces after the JSON value change nothing but the size, so the limit is tested on an
  // otherwise valid file.
  const std::string atLimit = env + std::string(kMaxChannelFileBytes - env.size(), ' ');
  ASSERT_EQ(atLimit.size(), 1048576u);
  EXPECT_TRUE(VerifyEnvelopeWithKeys(atLimit, "", keys_).has_value());
  // One more space is still valid JSON, so only the size check can refuse it.
  Result<Manifest> over = VerifyEnvelopeWithKeys(atLimit + " ", "", keys_);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "atualização inválida: arquivo do canal com 1048577 bytes (máximo 1048576)");
}

TEST_F(EnvelopeTest, ChecksInOrder) {
  const std::string payload = ValidPayload();
  Result<std::string> sigRes = Ed25519Sign(key_.seed, payload);
  ASSERT_TRUE(sigRes.has_value());
  const std::string sig = *sigRes;
  const std::string p64 = Base64Encode(payload);
  std::string changed = payload;
  // Flips one bit in the middle of the payload; the length stays the same and the Base64 stays
  // valid, leaving the signature check to notice.
  changed[changed.size() / 2] ^= 0x20;
  const std::string notJson = "not json at all";
  const std::string betaPayload = ValidPayload("beta");
  struct Case {
    const char* name;
    std::string raw;
    std::string want;  // whole message, or a prefix when it ends in "…"
  };
  // Rows with several faults prove the order: "release 1" comes with an empty signature and a bad
  // payload, yet the key id is what gets reported. The 63 and 65 byte signatures are valid Base64
  // and fail on length alone. The rows with a NUL pass an explicit length, 8 and 5, because a
  // plain C string would end at the NUL and drop the bytes under test.
  const Case cases[] = {
      {"not JSON", "{", "atualização inválida: envelope ilegível: …"},
      {"wrong member type", R"({"keyId":5,"sig":"","payload":""})", "atualização inválida: envelope ilegível: …"},
      {"key id with a space before bad payload", MarshalEnvelope({"release 1", "", "%"}),
       "atualização inválida: keyId inválido"},
      {"empty key id", MarshalEnvelope({"", Base64Encode(sig), p64}), "atualização inválida: keyId inválido"},
      {"65-character key id", MarshalEnvelope({std::string(65, 'k'), Base64Encode(sig), p64}),
       "atualização inválida: keyId inválido"},
      {"unknown key before bad payload", MarshalEnvelope({"other-key", "", "%"}),
       "atualização inválida: assinado com chave desconhecida (\"other-key\"); o lançador pode estar desatualizado"},
      {"key of the wrong length", MarshalEnvelope({"short-key", Base64Encode(sig), p64}),
       "atualização inválida: assinado com chave desconhecida (\"short-key\"); o lançador pode estar desatualizado"},
      {"payload not base64 before bad signature", MarshalEnvelope({"release-1", "", "%%%%"}),
       "atualização inválida: payload não é base64: illegal base64 data at input byte 0"},
      {"payload without padding", MarshalEnvelope({"release-1", Base64Encode(sig), "YQ"}),
       "atualização inválida: payload não é base64: illegal base64 data at input byte 0"},
      {"signature 63 bytes", MarshalEnvelope({"release-1", Base64Encode(sig.substr(0, 63)), p64}),
       "atualização inválida: assinatura malformada"},
      {"signature 65 bytes", MarshalEnvelope({"release-1", Base64Encode(sig + "x"), p64}),
       "atualização inválida: assinatura malformada"},
      {"signature not base64", MarshalEnvelope({"release-1", "!" + Base64Encode(sig).substr(1), p64}),
       "atualização inválida: assinatura malformada"},
      {"one payload byte changed", MarshalEnvelope({"release-1", Base64Encode(sig), Base64Encode(changed)}),
       "atualização inválida: assinatura não confere"},
      {"payload re-encoded with white space",
       MarshalEnvelope({"release-1", Base64Encode(sig), Base64Encode(" " + payload)}),
       "atualização inválida: assinatura não confere"},
      {"signed by another key", Envelope("release-1", payload, payload, other_.seed),
       "atualização inválida: assinatura não confere"},
      {"signed text is not JSON", Signed(notJson), "atualização inválida: manifesto ilegível: …"},
      {"channel file followed by NUL and more bytes", Signed(payload) + std::string("\0{\"x\":1}", 8),
       "atualização inválida: envelope ilegível: …"},
      {"signed manifest followed by NUL and more bytes", Signed(payload + std::string("\0junk", 5)),
       "atualização inválida: manifesto ilegível: …"},
      {"manifest of another channel", Signed(betaPayload),
       "atualização inválida: manifesto do canal \"beta\" servido no lugar do canal \"stable\""},
  };
  for (const auto& c : cases) {
    Result<Manifest> m = VerifyEnvelopeWithKeys(c.raw, "stable", keys_);
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_TRUE(m.error().Is(ErrInvalidUpdate)) << c.name;
    // The mark takes several bytes in UTF-8, so its size is cut from the end rather than one
    // character.
    const std::string ellipsis = "…";
    if (c.want.ends_with(ellipsis)) {
      const std::string prefix = c.want.substr(0, c.want.size() - ellipsis.size());
      EXPECT_TRUE(m.error().message().starts_with(prefix)) << c.name << ": " << m.error().message();
      // A message equal to the prefix would mean the underlying cause was lost.
      EXPECT_GT(m.error().message().size(), prefix.size()) << c.name << ": the cause is shown";
    } else {
      EXPECT_EQ(m.error().message(), c.want) << c.name;
    }
  }
}

// The same beta manifest is refused in ChecksInOrder, where "stable" is expected.
TEST_F(EnvelopeTest, EmptyExpectedChannelAcceptsAnyKnownChannel) {
  Result<Manifest> m = VerifyEnvelopeWithKeys(Signed(ValidPayload("beta")), "", keys_);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->Channel, "beta");
}

TEST_F(EnvelopeTest, LineBreaksInsideBase64AreAccepted) {
  const std::string payload = ValidPayload();
  Result<std::string> sig = Ed25519Sign(key_.seed, payload);
  ASSERT_TRUE(sig.has_value());
  std::string p64 = Base64Encode(payload);
  // Both breaks fall between groups of four characters, after two groups here and after one in the
  // signature.
  p64.insert(8, "\r\n");
  std::string s64 = Base64Encode(*sig);
  s64.insert(4, "\n");
  EXPECT_TRUE(VerifyEnvelopeWithKeys(MarshalEnvelope({"release-1", s64, p64}), "stable", keys_).has_value());
}

TEST_F(EnvelopeTest, EnvelopeMembersReadLeniently) {
  const std::string payload = ValidPayload();
  Result<std::string> sig = Ed25519Sign(key_.seed, payload);
  ASSERT_TRUE(sig.has_value());
  // Both spellings of the key id match the member whatever their case, and the later one wins: had
  // "nope" been kept, the lookup would fail, as keys_ has no such id. The unknown member "extra"
  // is ignored.
  const std::string raw = "{\"KEYID\":\"nope\",\"keyid\":\"release-1\",\"Sig\":\"" + Base64Encode(*sig) +
                          "\",\"extra\":null,\"payload\":\"" + Base64Encode(payload) + "\"}";
  EXPECT_TRUE(VerifyEnvelopeWithKeys(raw, "stable", keys_).has_value());
}

}  // namespace
}  // namespace kelvo::update
