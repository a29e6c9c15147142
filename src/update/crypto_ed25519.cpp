#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/format.h"
#include "platform/random.h"
#include "platform/unique_resource.h"
#include "update/crypto.h"
#include "update/crypto_gcrypt.h"

// Ed25519 (RFC 8032, pure) built from libgcrypt's SHA-512 and curve
// arithmetic. libgcrypt's own EdDSA entry points take the message inside an
// S-expression, whose data items are limited to 16-bit lengths: a manifest
// of 64 KiB or more makes the library abort. Hashing the message as a stream
// has no such limit.
namespace kelvo::update {
namespace {

using Bytes32 = std::array<uint8_t, 32>;

struct MpiTraits {
  using Value = gcry_mpi_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_mpi_release(v); }
};
using Mpi = platform::UniqueResource<MpiTraits>;

struct PointTraits {
  using Value = gcry_mpi_point_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_mpi_point_release(v); }
};
using Point = platform::UniqueResource<PointTraits>;

struct CtxTraits {
  using Value = gcry_ctx_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_ctx_release(v); }
};
using Ctx = platform::UniqueResource<CtxTraits>;

struct MdTraits {
  using Value = gcry_md_hd_t;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { gcry_md_close(v); }
};
using Md = platform::UniqueResource<MdTraits>;

// The curve with its base point B, group order L and field prime p.
struct Curve {
  Ctx ctx;
  Point base;
  Mpi order;
  Mpi prime;
};

Result<Curve> OpenCurve() {
  InitGcrypt();
  gcry_ctx_t raw = nullptr;
  if (gcry_error_t err = gcry_mpi_ec_new(&raw, nullptr, "Ed25519")) {
    return Fail(Errorf("ed25519: %s", gcry_strerror(err)));
  }
  Curve c;
  c.ctx.reset(raw);
  c.base.reset(gcry_mpi_ec_get_point("g", raw, 1));
  c.order.reset(gcry_mpi_ec_get_mpi("n", raw, 1));
  c.prime.reset(gcry_mpi_ec_get_mpi("p", raw, 1));
  if (!c.base || !c.order || !c.prime) return Fail(Error::New("ed25519: curva incompleta"));
  return c;
}

// Little-endian bytes to an unsigned number.
Mpi FromLittleEndian(const uint8_t* p, size_t n) {
  std::string be(reinterpret_cast<const char*>(p), n);
  std::reverse(be.begin(), be.end());
  gcry_mpi_t m = nullptr;
  gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr);
  return Mpi(m);
}

// An unsigned number below 2^256 as 32 little-endian bytes.
Bytes32 ToLittleEndian(gcry_mpi_t m) {
  Bytes32 be{};
  size_t written = 0;
  uint8_t buf[64] = {};
  gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &written, m);
  if (written <= be.size()) std::memcpy(be.data() + (be.size() - written), buf, written);
  Bytes32 le{};
  std::reverse_copy(be.begin(), be.end(), le.begin());
  return le;
}

// SHA-512 over the pieces, read as a little-endian number reduced mod L.
Mpi HashToScalar(const Curve& c, std::initializer_list<std::string_view> pieces) {
  gcry_md_hd_t raw = nullptr;
  gcry_md_open(&raw, GCRY_MD_SHA512, 0);
  Md md(raw);
  for (std::string_view p : pieces) gcry_md_write(raw, p.data(), p.size());
  Mpi h = FromLittleEndian(gcry_md_read(raw, GCRY_MD_SHA512), 64);
  gcry_mpi_mod(h.get(), h.get(), c.order.get());
  return h;
}

// The RFC 8032 encoding: y in little-endian with the low bit of x on top.
Result<Bytes32> EncodePoint(const Curve& c, gcry_mpi_point_t pt) {
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), pt, c.ctx.get()) != 0) {
    return Fail(Error::New("ed25519: ponto no infinito"));
  }
  Bytes32 out = ToLittleEndian(y.get());
  if (gcry_mpi_test_bit(x.get(), 0)) out[31] |= 0x80;
  return out;
}

Result<Point> DecodePoint(const Curve& c, std::string_view enc) {
  // libgcrypt takes ownership of an opaque buffer, so hand it a copy.
  void* copy = gcry_malloc(enc.size());
  if (!copy) return Fail(Error::New("ed25519: sem memória"));
  std::memcpy(copy, enc.data(), enc.size());
  Mpi value(gcry_mpi_set_opaque(nullptr, copy, static_cast<unsigned>(enc.size() * 8)));
  Point pt(gcry_mpi_point_new(0));
  if (gcry_mpi_ec_decode_point(pt.get(), value.get(), c.ctx.get()) != 0) {
    return Fail(Error::New("ed25519: ponto inválido"));
  }
  return pt;
}

Point Multiply(const Curve& c, gcry_mpi_t scalar, gcry_mpi_point_t pt) {
  Point out(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(out.get(), scalar, pt, c.ctx.get());
  return out;
}

std::string_view View(const Bytes32& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The secret scalar a and the nonce prefix, both from SHA-512 of the seed.
struct Expanded {
  Mpi scalar;
  std::string prefix;
};

Expanded Expand(std::string_view seed) {
  uint8_t h[64];
  gcry_md_hash_buffer(GCRY_MD_SHA512, h, seed.data(), seed.size());
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  return Expanded{FromLittleEndian(h, 32), std::string(reinterpret_cast<const char*>(h + 32), 32)};
}

Status CheckSeed(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) {
    return Fail(Errorf("ed25519: semente com %d bytes, esperado %d", seed.size(), kEd25519SeedSize));
  }
  return Ok();
}

}  // namespace

bool Ed25519Verify(std::string_view pub, std::string_view message, std::string_view sig) {
  if (pub.size() != kEd25519PublicKeySize || sig.size() != kEd25519SignatureSize) return false;
  Result<Curve> c = OpenCurve();
  if (!c) return false;
  Result<Point> a = DecodePoint(*c, pub);
  if (!a) return false;
  const auto* sigBytes = reinterpret_cast<const uint8_t*>(sig.data());
  Mpi s = FromLittleEndian(sigBytes + 32, 32);
  if (gcry_mpi_cmp(s.get(), c->order.get()) >= 0) return false;  // S must be reduced
  const std::string_view r = sig.substr(0, 32);
  Mpi k = HashToScalar(*c, {r, pub, message});
  // [S]B - [k]A must encode to exactly the R of the signature.
  Point sb = Multiply(*c, s.get(), c->base.get());
  Point ka = Multiply(*c, k.get(), a->get());
  Point check(gcry_mpi_point_new(0));
  gcry_mpi_ec_sub(check.get(), sb.get(), ka.get(), c->ctx.get());
  Result<Bytes32> enc = EncodePoint(*c, check.get());
  return enc && View(*enc) == r;
}

Result<std::string> Ed25519PublicFromSeed(std::string_view seed) {
  if (Status st = CheckSeed(seed); !st) return Fail(st.error());
  Result<Curve> c = OpenCurve();
  if (!c) return Fail(c.error());
  Expanded e = Expand(seed);
  Point a = Multiply(*c, e.scalar.get(), c->base.get());
  Result<Bytes32> enc = EncodePoint(*c, a.get());
  if (!enc) return Fail(enc.error());
  return std::string(View(*enc));
}

Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  if (Status st = CheckSeed(seed); !st) return Fail(st.error());
  Result<Curve> c = OpenCurve();
  if (!c) return Fail(c.error());
  Expanded e = Expand(seed);
  Point a = Multiply(*c, e.scalar.get(), c->base.get());
  Result<Bytes32> pub = EncodePoint(*c, a.get());
  if (!pub) return Fail(pub.error());
  Mpi r = HashToScalar(*c, {e.prefix, message});
  Point rb = Multiply(*c, r.get(), c->base.get());
  Result<Bytes32> rEnc = EncodePoint(*c, rb.get());
  if (!rEnc) return Fail(rEnc.error());
  Mpi k = HashToScalar(*c, {View(*rEnc), View(*pub), message});
  Mpi s(gcry_mpi_new(0));
  gcry_mpi_mulm(s.get(), k.get(), e.scalar.get(), c->order.get());
  gcry_mpi_addm(s.get(), s.get(), r.get(), c->order.get());
  return std::string(View(*rEnc)) + std::string(View(ToLittleEndian(s.get())));
}

Result<Ed25519KeyPair> Ed25519GenerateKey() {
  std::string seed(kEd25519SeedSize, '\0');
  if (Status st = platform::SecureRandom(seed.data(), seed.size()); !st) return Fail(st.error());
  Result<std::string> pub = Ed25519PublicFromSeed(seed);
  if (!pub) return Fail(pub.error());
  return Ed25519KeyPair{std::move(seed), std::move(*pub)};
}

}  // namespace kelvo::update
