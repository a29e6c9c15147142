// The signed envelope end to end with a fixed key. Inputs are taken both as
// a whole channel file and as a payload signed here, so the fuzzer reaches
// the manifest behind a valid signature too.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "release/envelope.h"
#include "release/manifest.h"
#include "release/manifest_write.h"
#include "trust/crypto.h"
#include "trust/keys.h"

namespace {

const std::string& Seed() {
  static const std::string seed(32, '\x2a');
  return seed;
}

const kelvo::update::KeySet& Keys() {
  static const kelvo::update::KeySet keys = {{"fuzz-1", *kelvo::update::Ed25519PublicFromSeed(Seed())}};
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  (void)kelvo::update::VerifyEnvelopeWithKeys(text, "", Keys());
  (void)kelvo::update::VerifyEnvelopeWithKeys(text, "stable", Keys());
  kelvo::Result<std::string> signed_ = kelvo::update::SignEnvelope(text, "fuzz-1", Seed());
  FUZZ_CHECK(signed_.has_value());
  kelvo::Result<kelvo::update::Manifest> m = kelvo::update::VerifyEnvelopeWithKeys(*signed_, "", Keys());
  // What verifies is exactly what parses and validates from the signed bytes.
  kelvo::Result<kelvo::update::Manifest> direct = kelvo::update::ParseManifest(text);
  const bool valid = direct && kelvo::update::ValidateManifest(&*direct, "");
  FUZZ_CHECK(m.has_value() == valid);
  // Any byte appended to a channel file that verifies breaks it.
  if (m) FUZZ_CHECK(!kelvo::update::VerifyEnvelopeWithKeys(*signed_ + std::string(1, '\0') + "x", "", Keys()));
  (void)kelvo::update::Ed25519CheckPublicKey(text.substr(0, 32));
  return 0;
}
