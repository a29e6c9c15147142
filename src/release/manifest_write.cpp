/*
 * Encodes manifests and envelopes as JSON from their field lists, and signs a payload before
 * wrapping it in an envelope.
 */
#include "release/manifest_write.h"

#include "base/base64.h"
#include "json/record.h"
#include "release/envelope.h"
#include "trust/crypto.h"

namespace kelvo::update {

std::string MarshalManifest(const Manifest& m) { return json::EncodeRecordText<Manifest>(m, ManifestFields); }

std::string MarshalEnvelope(const Envelope& env) { return json::EncodeRecordText<Envelope>(env, EnvelopeFields); }

Result<std::string> SignEnvelope(std::string_view payload, std::string_view keyID, std::string_view seed) {
  // The signature covers the raw payload bytes, not the Base64 text stored beside it.
  Result<std::string> sig = Ed25519Sign(seed, payload);
  if (!sig) return Fail(sig.error());
  return MarshalEnvelope(Envelope{std::string(keyID), Base64Encode(*sig), Base64Encode(payload)});
}

}  // namespace kelvo::update
