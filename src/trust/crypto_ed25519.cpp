#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/format.h"
#include "platform/random.h"
#include "platform/unique_resource.h"
#include "trust/crypto.h"
#include "trust/crypto_gcrypt.h"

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
  Mpi d;
};

Result<Curve> OpenCurve() {
  InitGcrypt();
  gcry_ctx_t raw = nullptr;
  if (gcry_error_t err = gcry_mpi_ec_new(&raw, nullptr, "Ed25519")) {
    // libgcrypt's text is English: memory, the one failure a machine can
    // cause here, has words; anything else keeps its text as a detail.
    if (gcry_err_code(err) == GPG_ERR_ENOMEM) return Fail(Error::New("ed25519: memória insuficiente"));
    return Fail(Errorf("ed25519: a curva não pôde ser preparada: %v",
                       Error::New(std::string("libgcrypt: ") + gcry_strerror(err))));
  }
  Curve c;
  c.ctx.reset(raw);
  c.base.reset(gcry_mpi_ec_get_point("g", raw, 1));
  c.order.reset(gcry_mpi_ec_get_mpi("n", raw, 1));
  c.prime.reset(gcry_mpi_ec_get_mpi("p", raw, 1));
  if (!c.base || !c.order || !c.prime) return Fail(Error::New("ed25519: curva incompleta"));
  // d = -121665 / 121666 (RFC 8032); libgcrypt's "d" is a private scalar.
  Mpi num(gcry_mpi_set_ui(nullptr, 121665)), den(gcry_mpi_set_ui(nullptr, 121666));
  c.d.reset(gcry_mpi_new(0));
  gcry_mpi_sub(num.get(), c.prime.get(), num.get());
  gcry_mpi_invm(den.get(), den.get(), c.prime.get());
  gcry_mpi_mulm(c.d.get(), num.get(), den.get(), c.prime.get());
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

Point Multiply(const Curve& c, gcry_mpi_t scalar, gcry_mpi_point_t pt) {
  Point out(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(out.get(), scalar, pt, c.ctx.get());
  return out;
}

Mpi NewMpi() { return Mpi(gcry_mpi_new(0)); }
Mpi Small(unsigned long v) { return Mpi(gcry_mpi_set_ui(nullptr, v)); }

struct Affine {
  Mpi x, y;
};

// Points are decoded here by the steps of RFC 8032 5.1.3, not by libgcrypt:
// its decoder never fails (for y = 0 mod p, or a y with no x on the curve, it
// returns a point off the curve, and later arithmetic on that can abort).
Result<Affine> DecodeAffine(const Curve& c, std::string_view enc) {
  gcry_mpi_t p = c.prime.get();
  Bytes32 yBytes{};
  std::memcpy(yBytes.data(), enc.data(), yBytes.size());
  yBytes[31] &= 0x7f;
  const bool sign = (static_cast<uint8_t>(enc[31]) & 0x80) != 0;
  Affine a{NewMpi(), FromLittleEndian(yBytes.data(), yBytes.size())};
  gcry_mpi_t x = a.x.get(), y = a.y.get();
  if (gcry_mpi_cmp(y, p) >= 0) return Fail(Error::New("y fora da forma canônica (y >= p)"));
  // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1.
  Mpi one = Small(1), zero = Small(0), y2 = NewMpi(), u = NewMpi(), v = NewMpi();
  gcry_mpi_mulm(y2.get(), y, y, p);
  gcry_mpi_subm(u.get(), y2.get(), one.get(), p);
  gcry_mpi_mulm(v.get(), c.d.get(), y2.get(), p);
  gcry_mpi_addm(v.get(), v.get(), one.get(), p);
  // Candidate root x = u v^3 (u v^7)^((p-5)/8).
  Mpi v3 = NewMpi(), t = NewMpi(), e = NewMpi();
  gcry_mpi_mulm(v3.get(), v.get(), v.get(), p);
  gcry_mpi_mulm(v3.get(), v3.get(), v.get(), p);
  gcry_mpi_mulm(t.get(), v3.get(), v3.get(), p);
  gcry_mpi_mulm(t.get(), t.get(), v.get(), p);
  gcry_mpi_mulm(t.get(), t.get(), u.get(), p);
  gcry_mpi_sub_ui(e.get(), p, 5);
  gcry_mpi_rshift(e.get(), e.get(), 3);
  gcry_mpi_powm(t.get(), t.get(), e.get(), p);
  gcry_mpi_mulm(x, u.get(), v3.get(), p);
  gcry_mpi_mulm(x, x, t.get(), p);
  Mpi vx2 = NewMpi(), negU = NewMpi();
  gcry_mpi_mulm(vx2.get(), x, x, p);
  gcry_mpi_mulm(vx2.get(), vx2.get(), v.get(), p);
  gcry_mpi_subm(negU.get(), zero.get(), u.get(), p);
  if (gcry_mpi_cmp(vx2.get(), negU.get()) == 0 && gcry_mpi_cmp(vx2.get(), u.get()) != 0) {
    // x times a square root of -1, 2^((p-1)/4).
    Mpi root = Small(2);
    gcry_mpi_sub_ui(e.get(), p, 1);
    gcry_mpi_rshift(e.get(), e.get(), 2);
    gcry_mpi_powm(root.get(), root.get(), e.get(), p);
    gcry_mpi_mulm(x, x, root.get(), p);
  } else if (gcry_mpi_cmp(vx2.get(), u.get()) != 0) {
    return Fail(Error::New("não é um ponto da curva"));
  }
  const bool xZero = gcry_mpi_cmp_ui(x, 0) == 0;
  if (xZero && sign) return Fail(Error::New("codificação não canônica (x = 0 com o bit de sinal)"));
  if ((gcry_mpi_test_bit(x, 0) != 0) != sign) gcry_mpi_subm(x, p, x, p);
  return a;
}

// Doubles an affine point in place. The Ed25519 formulas are complete, so
// the denominators are never zero.
void DoubleAffine(const Curve& c, Affine* a) {
  gcry_mpi_t p = c.prime.get();
  Mpi xy = NewMpi(), x2 = NewMpi(), y2 = NewMpi(), k = NewMpi(), den = NewMpi(), one = Small(1);
  gcry_mpi_mulm(xy.get(), a->x.get(), a->y.get(), p);
  gcry_mpi_mulm(x2.get(), a->x.get(), a->x.get(), p);
  gcry_mpi_mulm(y2.get(), a->y.get(), a->y.get(), p);
  gcry_mpi_mulm(k.get(), x2.get(), y2.get(), p);
  gcry_mpi_mulm(k.get(), k.get(), c.d.get(), p);
  // x' = 2xy / (1 + d x^2 y^2), y' = (y^2 + x^2) / (1 - d x^2 y^2)
  gcry_mpi_addm(den.get(), one.get(), k.get(), p);
  gcry_mpi_invm(den.get(), den.get(), p);
  gcry_mpi_addm(a->x.get(), xy.get(), xy.get(), p);
  gcry_mpi_mulm(a->x.get(), a->x.get(), den.get(), p);
  gcry_mpi_subm(den.get(), one.get(), k.get(), p);
  gcry_mpi_invm(den.get(), den.get(), p);
  gcry_mpi_addm(a->y.get(), y2.get(), x2.get(), p);
  gcry_mpi_mulm(a->y.get(), a->y.get(), den.get(), p);
}

// A public key: the canonical encoding of a point on the curve whose order is
// not small. Under a key of order 1, 2, 4 or 8 ([8]A neutral) anyone can
// forge signatures.
Result<Point> DecodePublicKey(const Curve& c, std::string_view pub) {
  if (pub.size() != kEd25519PublicKeySize) {
    return Fail(Errorf("chave com %d bytes, esperado %d", pub.size(), kEd25519PublicKeySize));
  }
  Result<Affine> a = DecodeAffine(c, pub);
  if (!a) return Fail(a.error());
  Affine a8{Mpi(gcry_mpi_copy(a->x.get())), Mpi(gcry_mpi_copy(a->y.get()))};
  for (int i = 0; i < 3; ++i) DoubleAffine(c, &a8);
  if (gcry_mpi_cmp_ui(a8.x.get(), 0) == 0 && gcry_mpi_cmp_ui(a8.y.get(), 1) == 0) {
    return Fail(Error::New("ponto de ordem pequena"));
  }
  Mpi one = Small(1);
  return Point(gcry_mpi_point_set(nullptr, a->x.get(), a->y.get(), one.get()));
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
  Result<Point> a = DecodePublicKey(*c, pub);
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

Status Ed25519CheckPublicKey(std::string_view pub) {
  Result<Curve> c = OpenCurve();
  if (!c) return Fail(c.error());
  if (Result<Point> a = DecodePublicKey(*c, pub); !a) {
    return Fail(Errorf("chave pública ed25519 recusada: %s", a.error().message()));
  }
  return Ok();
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
