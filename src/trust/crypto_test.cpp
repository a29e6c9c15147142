/*
 * Checks the SHA-256 and Ed25519 calls of trust/crypto.h against published vectors, altered
 * signatures, edge-case keys and messages longer than 64 KiB. Inputs mostly sit in tables as hex,
 * which Unhex turns into bytes just before a call, and digests and signatures are compared as
 * lower-case hex. The tests share only constant tables, so they can run in any order. Table rows
 * carry a label or key that is printed on failure, which tells which row broke.
 */
#include "trust/crypto.h"

#include <cpuid.h>
#include <gtest/gtest.h>

namespace kelvo::update {
namespace {

// Takes two digits per byte, so "af82" becomes the bytes 0xaf 0x82. An odd last digit is dropped
// by the i + 1 bound, and std::stoi throws on a pair it cannot parse.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Sha256, NistVectorsWholeAndStreamed) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [msg, want] : cases) {
    EXPECT_EQ(HexLower(Sha256::Sum(msg)), want);
    // One object serves both the streamed message and the "abc" after it, so state left over from
    // the first hash would show in the second digest.
    Sha256 h;
    // Uneven chunks cross the 64-byte block boundary in every way.
    for (size_t pos = 0, step = 1; pos < msg.size(); pos += step, step = step % 97 + 13) {
      // Steps run 1, 14, 27, 40 and so on, wrapping after 105 to 21. substr clips the last piece:
      // the 56-byte message is fed as 1, 14, 27 and 14 bytes.
      h.Update(std::string_view(msg).substr(pos, step));
    }
    EXPECT_EQ(HexLower(h.Finish()), want);
    // Finish leaves a fresh hash behind.
    h.Update("abc");
    EXPECT_EQ(HexLower(h.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

TEST(Sha256, UsesShaExtensionsWhenTheProcessorHasThem) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The call returns 0 when the processor has no leaf 7, so b is tested only once it has been
  // filled. Bit 29 of EBX is the SHA flag.
  const bool cpuHasSha = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
  if (!cpuHasSha) GTEST_SKIP() << "processor without SHA extensions";
  EXPECT_NE(CryptoHardwareFeatures().find("intel-shaext"), std::string::npos) << CryptoHardwareFeatures();
}

// All four columns are hex, the message too: "72" is the single byte 0x72, not two characters.
struct RfcVector {
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};

// RFC 8032 section 7.1, tests 1 to 3.
const RfcVector kRfcVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
     "4a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kRfcVectors) {
    const std::string seed = Unhex(v.seed), pub = Unhex(v.pub), msg = Unhex(v.msg), sig = Unhex(v.sig);
    Result<std::string> derived = Ed25519PublicFromSeed(seed);
    ASSERT_TRUE(derived.has_value()) << derived.error().message();
    EXPECT_EQ(HexLower(*derived), v.pub);
    // The nonce comes from the seed and the message, not from a random source, so signing is
    // deterministic and can be compared byte for byte.
    Result<std::string> made = Ed25519Sign(seed, msg);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(HexLower(*made), v.sig);
    EXPECT_TRUE(Ed25519Verify(pub, msg, sig)) << v.pub;
  }
}

TEST(Ed25519, RejectsAlteredOrMalformedInput) {
  // This vector has a two-byte message, so flip(msg, 1) below stays in range.
  const RfcVector& v = kRfcVectors[2];
  const std::string pub = Unhex(v.pub), msg = Unhex(v.msg), sig = Unhex(v.sig);
  // Takes the string by value, so the valid original stays intact for the other rows.
  auto flip = [](std::string s, size_t i) {
    s[i] = static_cast<char>(s[i] ^ 0x01);
    return s;
  };
  struct Case {
    const char* what;
    std::string pub, msg, sig;
  };
  // Bytes 0 to 31 of a signature are R and 32 to 63 are S. Index 40 changes a low byte of S while
  // its top byte stays 0x0a, under the 0x10 of L, so that row passes the range check and must fail
  // in the curve equation. Rows with a wrong length are refused before any curve arithmetic.
  const Case cases[] = {
      {"message byte changed", pub, flip(msg, 1), sig},
      {"message extended", pub, msg + "x", sig},
      {"signature R changed", pub, msg, flip(sig, 0)},
      {"signature S changed", pub, msg, flip(sig, 40)},
      {"other key", Unhex(kRfcVectors[0].pub), msg, sig},
      {"63-byte signature", pub, msg, sig.substr(0, 63)},
      {"65-byte signature", pub, msg, sig + "x"},
      {"31-byte key", pub.substr(0, 31), msg, sig},
      {"33-byte key", pub + "x", msg, sig},
      {"empty key and signature", "", msg, ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(Ed25519Verify(c.pub, c.msg, c.sig)) << c.what;
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  Result<Ed25519KeyPair> a = Ed25519GenerateKey();
  Result<Ed25519KeyPair> b = Ed25519GenerateKey();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->seed.size(), kEd25519SeedSize);
  EXPECT_EQ(a->pub.size(), kEd25519PublicKeySize);
  // The seed buffer starts out as zeros, so two equal seeds would mean the random bytes never
  // reached it.
  EXPECT_NE(a->seed, b->seed);
  const std::string msg = "{\"schema\":1}";
  Result<std::string> sig = Ed25519Sign(a->seed, msg);
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(Ed25519Verify(a->pub, msg, *sig));
  EXPECT_FALSE(Ed25519Verify(b->pub, msg, *sig));
}

TEST(Ed25519, MessagesOfAnyLength) {
  // Lengths around 64 KiB matter: the library's own EdDSA calls abort there.
  Result<Ed25519KeyPair> k = Ed25519GenerateKey();
  ASSERT_TRUE(k.has_value());
  // 65535 is the largest length that fits in 16 bits and 65536 the first that does not.
  for (size_t n : {size_t{0}, size_t{65535}, size_t{65536}, size_t{800000}}) {
    std::string msg(n, 'm');
    for (size_t i = 0; i < n; i += 97) msg[i] = static_cast<char>(i);
    Result<std::string> sig = Ed25519Sign(k->seed, msg);
    ASSERT_TRUE(sig.has_value()) << n;
    EXPECT_TRUE(Ed25519Verify(k->pub, msg, *sig)) << n;
    // An empty message has no byte to flip.
    if (n > 0) {
      msg[n / 2] ^= 1;
      EXPECT_FALSE(Ed25519Verify(k->pub, msg, *sig)) << n;
    }
  }
}

TEST(Ed25519, RejectsUnreducedS) {
  const RfcVector& v = kRfcVectors[0];
  std::string sig = Unhex(v.sig);
  // S + L is the same scalar mod L; only the reduced form is a valid signature.
  const std::string order = Unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds L to S from the lowest byte up, as both are little-endian. The first step is 0x5f + 0xed
  // = 0x14c: 0x4c is stored and 1 carried into the next byte.
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<uint8_t>(sig[32 + i]) + static_cast<uint8_t>(order[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  // The top bytes give 0x0b + 0x10 = 0x1b, so the sum fits in 32 bytes. A carry out would mean
  // that the signature no longer holds S + L.
  ASSERT_EQ(carry, 0u);
  // [L]B is the neutral point, so the curve equation still holds for this signature. Only the
  // comparison of S with the order can refuse it.
  EXPECT_FALSE(Ed25519Verify(Unhex(v.pub), Unhex(v.msg), sig));
}

// Edge cases where decoders and verifiers are known to differ. `verifies` is
// what OpenSSL and Go's crypto/ed25519 answer, except under the keys this
// verifier refuses (order 4, off the curve, y >= p): those verify nothing,
// although both references accept the S = 0 forgeries under the order-4 keys.
struct EdgeCase {
  const char* what;
  const char* pub;
  const char* msg;
  const char* sig;
  // Independent of keyError: a row may pair a good key with a signature that must fail.
  bool verifies;
  const char* keyError;  // why Ed25519CheckPublicKey refuses the key; "" when it is fine
};

// The key of the first RFC vector, used where the row is about the signature and the key itself
// must pass.
constexpr char kRfcPub1[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// y = 1 with the sign bit clear, which encodes the neutral point (0, 1).
constexpr char kIdentityR[] = "0100000000000000000000000000000000000000000000000000000000000000";
constexpr char kZeroS[] = "0000000000000000000000000000000000000000000000000000000000000000";

// keyError names the first check that fails, so the order of checks in the decoder matters: y = p
// is refused for its range before its small order is looked at. f0 ff..7f is p + 3, the same
// residue as the accepted key y = 3, so only the range check separates them. The order-8 R cannot
// match because B and that key lie in the group of order L, and so does the recomputed point. The
// mixed-order key verifies because a k divisible by 8 cancels its small-order part.
const EdgeCase kEdgeCases[] = {
    {"order-4 key 00..00, S = 0 forgery", kZeroS, "666f726765642033", "", false, "ordem pequena"},
    {"order-4 key 00..80, S = 0 forgery", "0000000000000000000000000000000000000000000000000000000000000080",
     "666f726765642032", "", false, "ordem pequena"},
    {"order-4 key ed ff..7f (y = p), S = 0 forgery",
     "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "666f726765642031", "", false,
     "y >= p"},
    {"order-4 key ed ff..ff (y = p), S = 0 forgery",
     "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "666f726765642034", "", false,
     "y >= p"},
    {"key off the curve", "0200000000000000000000000000000000000000000000000000000000000000", "6f6666206375727665",
     "5866666666666666666666666666666666666666666666666666666666666666" "0000000000000000000000000000000000000000000000000000000000000000",
     false, "não é um ponto da curva"},
    {"key with y >= p", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "6e63",
     "5866666666666666666666666666666666666666666666666666666666666666" "0000000000000000000000000000000000000000000000000000000000000000",
     false, "y >= p"},
    {"key with x = 0 and the sign bit", "0100000000000000000000000000000000000000000000000000000000000080", "", "",
     false, "x = 0 com o bit de sinal"},
    {"small-order R (the neutral point) that satisfies the equation", kRfcPub1, "736d616c6c2052",
     "0100000000000000000000000000000000000000000000000000000000000000"
     "17b76c68cdf640492434979a90098e71524faef838e073346be3c4fcbe9df20a",
     true, ""},
    {"order-8 R", kRfcPub1, "736d616c6c2052",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"
     "4ad2a2daa58dd41af601f3caf3392933a543624225d237eeba915248e370180e",
     false, ""},
    {"non-canonical R: neutral point with y = p + 1", kRfcPub1, "736d616c6c2052",
     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
     "a11ea1422342d53df55d36dc9926c6c405795d78acc576965bfe85a525a8ed0b",
     false, ""},
    {"non-canonical R: neutral point with the sign bit", kRfcPub1, "736d616c6c2052",
     "0100000000000000000000000000000000000000000000000000000000000080"
     "05032b54afe64ace5165b5622010e459bba8e908b33d5a7bfc0f2de76fa96901",
     false, ""},
    {"S + L", kRfcPub1, "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b",
     false, ""},
    {"S = 0", kRfcPub1, "", "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155" "0000000000000000000000000000000000000000000000000000000000000000",
     false, ""},
    {"key with a short y (3)", "0300000000000000000000000000000000000000000000000000000000000000", "", "",
     false, ""},
    {"key of mixed order (not small), k divisible by 8",
     "9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245", "6d697865642031",
     "78dfbb1b5d687a25c50ed42c2d71f4a2c263a149ec466627891bae846c1beffa"
     "d53580e449cfce32a07603eb2ca94580592c164523617644ef4f7237c0d29503",
     true, ""},
};

TEST(Ed25519, EdgeCasesAgreeWithReferenceVerifiers) {
  for (const auto& c : kEdgeCases) {
    // An empty signature column stands for the S = 0 forgery with R = the neutral point.
    const std::string sig = *c.sig ? Unhex(c.sig) : Unhex(kIdentityR) + Unhex(kZeroS);
    EXPECT_EQ(Ed25519Verify(Unhex(c.pub), Unhex(c.msg), sig), c.verifies) << c.what;
    // Ed25519Verify answers only true or false, so the reason for refusing a key has to be checked
    // through this call.
    Status key = Ed25519CheckPublicKey(Unhex(c.pub));
    if (*c.keyError) {
      ASSERT_FALSE(key.has_value()) << c.what;
      // Matches a part of the message, since the call puts its own prefix before the decoder's
      // text. Rewording a decoder error means changing the table too.
      EXPECT_NE(key.error().message().find(c.keyError), std::string::npos) << c.what << ": " << key.error().message();
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(key.has_value()) << c.what << ": " << key.error().message();
    }
  }
  for (const auto& v : kRfcVectors) {
    EXPECT_TRUE(Ed25519CheckPublicKey(Unhex(v.pub)).has_value()) << v.pub;
    EXPECT_TRUE(Ed25519Verify(Unhex(v.pub), Unhex(v.msg), Unhex(v.sig))) << v.pub;
  }
}

TEST(Ed25519, KeyCheckRefusesWrongLengths) {
  // The decoder copies 32 bytes without looking at the length, so the size check has to come
  // before it.
  for (size_t n : {0, 31, 33}) EXPECT_FALSE(Ed25519CheckPublicKey(std::string(n, '\x01')).has_value()) << n;
}

TEST(Ed25519, WrongSeedLengthIsAnError) {
  // SHA-512 accepts input of any length, so without the size check a wrong seed would quietly
  // yield some other key. 64 bytes is the size of the seed-plus-public-key form that some
  // libraries use.
  for (size_t n : {0, 31, 33, 64}) {
    const std::string seed(n, 'k');
    EXPECT_FALSE(Ed25519PublicFromSeed(seed).has_value()) << n;
    EXPECT_FALSE(Ed25519Sign(seed, "m").has_value()) << n;
  }
}

}  // namespace
}  // namespace kelvo::update
