/*
 * Wraps libgcrypt for SHA-256 and adds hexadecimal text. Each Sha256 owns one hash handle: Update
 * feeds it, Finish reads the digest and resets it, and a move passes it on. The constructor, Sum
 * and CryptoHardwareFeatures run InitGcrypt first, so their callers need no setup. An unusable
 * library aborts the process.
 */
#include "trust/crypto.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "trust/crypto_gcrypt.h"

namespace kelvo::update {

// libgcrypt must be initialised once before any use; secure memory is not
// needed for signature checks and would only add a locked-memory pool.
void InitGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) {
      std::fputs("libgcrypt: versão incompatível\n", stderr);
      std::abort();
    }
    // The order matters: gcry_check_version starts the library, options follow, and
    // INITIALIZATION_FINISHED closes the setup.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Sha256::Sha256() {
  InitGcrypt();
  gcry_md_hd_t h = nullptr;
  // Opening SHA-256 fails only when the library itself is unusable.
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0) {
    std::fputs("libgcrypt: SHA-256 indisponível\n", stderr);
    std::abort();
  }
  handle_ = h;
}

Sha256::~Sha256() {
  if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

// The moved-from object keeps a null handle; it may be destroyed or assigned to, but not used for
// hashing.
Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Sha256::Update(const void* data, size_t n) {
  if (n > 0) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, n);
}

Sha256Digest Sha256::Finish() {
  auto h = static_cast<gcry_md_hd_t>(handle_);
  Sha256Digest out{};
  // gcry_md_read finalises the hash and returns a pointer into the handle's own buffer, so the
  // copy must come before the reset.
  std::memcpy(out.data(), gcry_md_read(h, GCRY_MD_SHA256), out.size());
  gcry_md_reset(h);
  return out;
}

Sha256Digest Sha256::Sum(std::string_view data) {
  InitGcrypt();
  Sha256Digest out{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

std::string HexLower(const void* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high four bits come first: 0x2f gives '2' and then 'f'.
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

std::string CryptoHardwareFeatures() {
  InitGcrypt();
  char* text = gcry_get_config(0, "hwflist");
  if (!text) return "";
  std::string out(text);
  // The returned text belongs to the caller and must go back through gcry_free, after it has been
  // copied.
  gcry_free(text);
  return out;
}

}  // namespace kelvo::update
