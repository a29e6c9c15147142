/*
 * Turns the raw bytes of a channel file into a manifest, but only once its signature holds.
 * VerifyEnvelopeWithKeys goes through size, JSON, key id, key lookup, Base64 and signature in that
 * order, and the first failure decides the message. The manifest is parsed last, from the same
 * decoded bytes the signature covered.
 */
#include "release/envelope.h"

#include "base/base64.h"
#include "json/json.h"
#include "json/record.h"
#include "release/errors.h"
#include "trust/crypto.h"

namespace kelvo::update {

void EnvelopeFields(json::Record& r, Envelope* env) {
  r.String("keyId", &env->KeyID).String("sig", &env->Sig).String("payload", &env->Payload);
}

Result<Envelope> ParseEnvelope(std::string_view raw) {
  Result<json::Value> doc = json::Parse(raw);
  if (!doc) return Fail(doc.error());
  Envelope env;
  json::Record r;
  // Binds the record to the members of env, so Decode below writes straight into it.
  EnvelopeFields(r, &env);
  // A null document reads as an empty envelope, refused by what follows.
  if (doc->is_null()) return env;
  if (Status st = r.Decode(*doc); !st) return Fail(st.error());
  return env;
}

Result<Manifest> VerifyEnvelopeWithKeys(std::string_view raw, std::string_view expectedChannel,
                                        const KeySet& keys) {
  // Comes before parsing, so an oversized input never reaches the JSON reader; a file of exactly
  // the limit passes.
  if (static_cast<int64_t>(raw.size()) > kMaxChannelFileBytes) {
    return Fail(invalidf("arquivo do canal com %d bytes (máximo %d)", raw.size(), kMaxChannelFileBytes));
  }
  Result<Envelope> env = ParseEnvelope(raw);
  if (!env) return Fail(invalidf("envelope ilegível: %v", env.error()));
  if (!validKeyID(env->KeyID)) return Fail(invalidf("keyId inválido"));
  auto key = keys.find(env->KeyID);
  // A stored key of the wrong length counts as unknown, so Ed25519Verify gets full-length keys
  // only.
  if (key == keys.end() || key->second.size() != kEd25519PublicKeySize) {
    return Fail(invalidf("assinado com chave desconhecida (%q); o lançador pode estar desatualizado", env->KeyID));
  }
  Result<std::string> payload = Base64Decode(env->Payload);
  if (!payload) return Fail(invalidf("payload não é base64: %v", payload.error()));
  Result<std::string> sig = Base64Decode(env->Sig);
  if (!sig || sig->size() != kEd25519SignatureSize) return Fail(invalidf("assinatura malformada"));
  if (!Ed25519Verify(key->second, *payload, *sig)) return Fail(invalidf("assinatura não confere"));
  Result<Manifest> manifest = ParseManifest(*payload);
  if (!manifest) return Fail(invalidf("manifesto ilegível: %v", manifest.error()));
  if (Status st = ValidateManifest(&*manifest, expectedChannel); !st) return Fail(st.error());
  return manifest;
}

}  // namespace kelvo::update
