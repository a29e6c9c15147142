/*
 * Wraps libgcrypt for SHA-256, Ed25519 and a query of the hardware features it uses. The Ed25519
 * calls check the sizes of keys and signatures, pack the bytes into S-expressions and pass those
 * to the library; the handles sit in owning wrappers, so early returns free them. Key generation
 * draws a random seed and takes the public key from Ed25519PublicFromSeed. The Sha256 constructor
 * and the free functions that reach the library run InitGcrypt first. An unusable library aborts
 * the process there, while Ed25519 failures come back as an error or as false.
 */
#include "update/crypto.h"

#include <gcrypt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "platform/random.h"
#include "platform/unique_resource.h"

namespace kelvo::update {
namespace {

// libgcrypt must be initialised once before any use; secure memory is not
// needed for signature checks and would only add a locked-memory pool.
void InitGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // This call also sets up the library, so it has to come before the gcry_control calls. It
    // returns null when the loaded library is older than the headers used to build.
    if (!gcry_check_version(GCRYPT_VERSION)) {
      std::fputs("libgcrypt: versão incompatível\n", stderr);
      std::abort();
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    // Must stay last: it declares the setup complete, and options such as the one above belong
    // before it.
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Tells UniqueResource which value means "nothing held" and how to release the rest. The MPI and
// context traits below do the same with their own release functions.
struct SexpTraits {
  using Value = gcry_sexp_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_sexp_release(v); }
};
using UniqueSexp = platform::UniqueResource<SexpTraits>;

struct MpiTraits {
  using Value = gcry_mpi_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_mpi_release(v); }
};
using UniqueMpi = platform::UniqueResource<MpiTraits>;

struct EcCtxTraits {
  using Value = gcry_ctx_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_ctx_release(v); }
};
using UniqueEcCtx = platform::UniqueResource<EcCtxTraits>;

Error GcryError(std::string_view what, gcry_error_t err) {
  return Errorf("%s: %s", what, gcry_strerror(err));
}

// "%b" reads its length as an int from the variable arguments, so a size_t must not be passed
// there. Callers bound the size before the cast.
int IntLen(std::string_view s) { return static_cast<int>(s.size()); }

// The arguments go through C varargs unchecked, so their types must match the format exactly: an
// int and a pointer for each "%b". The library copies the bytes, so the caller's buffers need not
// outlive the call.
Result<UniqueSexp> BuildSexp(std::string_view what, const char* format, auto... args) {
  gcry_sexp_t out = nullptr;
  gcry_error_t err = gcry_sexp_build(&out, nullptr, format, args...);
  if (err) return Fail(GcryError(what, err));
  return UniqueSexp(out);
}

Result<UniqueSexp> MessageSexp(std::string_view message) {
  if (message.size() > INT_MAX) return Fail(Error::New("ed25519: mensagem grande demais"));
  return BuildSexp("ed25519 data", "(data (flags eddsa) (hash-algo sha512) (value %b))",
                   IntLen(message), message.data());
}

Result<UniqueSexp> PrivateKeySexp(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) {
    return Fail(Errorf("ed25519: semente com %d bytes, esperado %d", seed.size(), kEd25519SeedSize));
  }
  // The seed goes in as it is; with the eddsa flag the library does the hashing that yields the
  // secret scalar.
  return BuildSexp("ed25519 key", "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                   IntLen(seed), seed.data());
}

// The bytes of the value that follows `token` inside `sexp`.
Result<std::string> TokenBytes(gcry_sexp_t sexp, const char* token) {
  UniqueSexp item(gcry_sexp_find_token(sexp, token, 0));
  if (!item) return Fail(Errorf("ed25519: %s ausente", token));
  size_t len = 0;
  // Element 0 is the token itself, so the value is element 1. The pointer leads into `item`, which
  // is why the bytes are copied before it is released.
  const char* data = gcry_sexp_nth_data(item.get(), 1, &len);
  if (!data) return Fail(Errorf("ed25519: %s ausente", token));
  return std::string(data, len);
}

}  // namespace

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

// The moved-from object keeps a null handle: it may be destroyed or assigned to, but not hashed
// with.
Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test, self-assignment would close the handle and then keep it.
  if (this != &other) {
    if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Sha256::Update(const void* data, size_t n) {
  // Skipping empty input means a null pointer with length 0 never reaches the library.
  if (n > 0) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, n);
}

Sha256Digest Sha256::Finish() {
  auto h = static_cast<gcry_md_hd_t>(handle_);
  Sha256Digest out{};
  // gcry_md_read ends the hash and returns a pointer into the handle's own buffer, so the digest
  // is copied out before the reset. After the reset the object can hash a new message.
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
    // The high half of the byte comes first: 0xaf gives 10 and 15, hence "af".
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

bool Ed25519Verify(std::string_view pub, std::string_view message, std::string_view sig) {
  // The size test comes first because the signature is split by pointer below: bytes 0 to 31 are
  // r, 32 to 63 are s.
  if (pub.size() != kEd25519PublicKeySize || sig.size() != kEd25519SignatureSize) return false;
  InitGcrypt();
  Result<UniqueSexp> key = BuildSexp("ed25519 key", "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                                     IntLen(pub), pub.data());
  Result<UniqueSexp> sigval = BuildSexp("ed25519 sig", "(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32,
                                        sig.data() + 32);
  Result<UniqueSexp> data = MessageSexp(message);
  // A malformed key, a failed build and a wrong signature all give false; the caller can't tell
  // them apart.
  if (!key || !sigval || !data) return false;
  return gcry_pk_verify(sigval->get(), data->get(), key->get()) == 0;
}

Result<std::string> Ed25519PublicFromSeed(std::string_view seed) {
  InitGcrypt();
  Result<UniqueSexp> key = PrivateKeySexp(seed);
  if (!key) return Fail(key.error());
  gcry_ctx_t raw = nullptr;
  if (gcry_error_t err = gcry_mpi_ec_new(&raw, key->get(), nullptr)) {
    return Fail(GcryError("ed25519 context", err));
  }
  UniqueEcCtx ctx(raw);
  // "q@eddsa" derives the public point from the seed and encodes it as RFC 8032 bytes.
  UniqueMpi q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  if (!q) return Fail(Error::New("ed25519: não deu para derivar a chave pública"));
  unsigned int bits = 0;
  const void* bytes = gcry_mpi_get_opaque(q.get(), &bits);
  // The length is in bits, so 32 bytes must show as 256. The buffer belongs to `q` and is copied
  // while `q` still lives.
  if (!bytes || bits != kEd25519PublicKeySize * 8) {
    return Fail(Errorf("ed25519: chave pública com %d bits", bits));
  }
  return std::string(static_cast<const char*>(bytes), kEd25519PublicKeySize);
}

Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  InitGcrypt();
  Result<UniqueSexp> key = PrivateKeySexp(seed);
  if (!key) return Fail(key.error());
  Result<UniqueSexp> data = MessageSexp(message);
  if (!data) return Fail(data.error());
  gcry_sexp_t raw = nullptr;
  if (gcry_error_t err = gcry_pk_sign(&raw, data->get(), key->get())) {
    return Fail(GcryError("ed25519 sign", err));
  }
  UniqueSexp sig(raw);
  Result<std::string> r = TokenBytes(sig.get(), "r");
  if (!r) return r;
  Result<std::string> s = TokenBytes(sig.get(), "s");
  if (!s) return s;
  // The result is r followed by s with no lengths stored, and Ed25519Verify cuts it at byte 32. A
  // half of another size would shift that cut, so it is refused.
  if (r->size() != 32 || s->size() != 32) {
    return Fail(Errorf("ed25519: assinatura com r de %d e s de %d bytes", r->size(), s->size()));
  }
  return *r + *s;
}

Result<Ed25519KeyPair> Ed25519GenerateKey() {
  std::string seed(kEd25519SeedSize, '\0');
  // On failure no key is made, so the zero-filled buffer is never used as a seed.
  if (Status st = platform::SecureRandom(seed.data(), seed.size()); !st) return Fail(st.error());
  Result<std::string> pub = Ed25519PublicFromSeed(seed);
  if (!pub) return Fail(pub.error());
  // The seed is moved only now, after the public key has been derived from it.
  return Ed25519KeyPair{std::move(seed), std::move(*pub)};
}

std::string CryptoHardwareFeatures() {
  InitGcrypt();
  char* text = gcry_get_config(0, "hwflist");
  if (!text) return "";
  std::string out(text);
  // The text was allocated by libgcrypt, so it goes back through gcry_free once copied.
  gcry_free(text);
  return out;
}

}  // namespace kelvo::update
