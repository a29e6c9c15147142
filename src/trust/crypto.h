#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo::update {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using Sha256Digest = std::array<uint8_t, kSha256Size>;

// Streaming SHA-256. Finish returns the digest and starts a new, empty hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  Sha256Digest Finish();

  // The digest of `data` in one call.
  static Sha256Digest Sum(std::string_view data);

 private:
  void* handle_ = nullptr;
};

// Lower-case hexadecimal text of bytes, two digits per byte.
std::string HexLower(const void* data, size_t n);
inline std::string HexLower(const Sha256Digest& d) { return HexLower(d.data(), d.size()); }
inline std::string HexLower(std::string_view bytes) { return HexLower(bytes.data(), bytes.size()); }

// True when `sig` is a valid pure Ed25519 signature (RFC 8032) of `message`
// under the public key `pub`: S below the group order, R compared byte for
// byte with the encoding of [S]B - [k]A (so a non-canonical R never matches).
// A key that Ed25519CheckPublicKey refuses verifies nothing. Wrong key or
// signature lengths answer false without reaching the cryptographic library.
bool Ed25519Verify(std::string_view pub, std::string_view message, std::string_view sig);

// Checks a 32-byte Ed25519 public key: the canonical encoding of a point on
// the curve (y below p, no x = 0 with the sign bit set) that is not of small
// order. The error says which rule failed.
Status Ed25519CheckPublicKey(std::string_view pub);

// The 32-byte public key of a 32-byte private seed.
Result<std::string> Ed25519PublicFromSeed(std::string_view seed);

// The 64-byte pure Ed25519 signature of `message` made with a 32-byte seed.
Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message);

// A fresh key pair from the operating system's secure random source.
struct Ed25519KeyPair {
  std::string seed;  // 32 bytes, private
  std::string pub;   // 32 bytes
};
Result<Ed25519KeyPair> Ed25519GenerateKey();

// The processor features the cryptographic library uses, as it reports them
// (for example "intel-shaext" when SHA-256 runs on the SHA extensions).
std::string CryptoHardwareFeatures();

}  // namespace kelvo::update
