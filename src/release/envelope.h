#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "release/manifest.h"
#include "trust/keys.h"

// The signed wrapper of a channel file and its verification.
namespace kelvo::update {

// The channel file as published: the manifest's exact bytes in Base64, their
// Ed25519 signature in Base64 and the id of the signing key.
struct Envelope {
  std::string KeyID;
  std::string Sig;
  std::string Payload;
};

// Verifies a channel file against `keys` and returns its manifest, which was
// signed by one of them, parsed from exactly the signed bytes and validated.
// An empty `expectedChannel` accepts any known channel.
Result<Manifest> VerifyEnvelopeWithKeys(std::string_view raw, std::string_view expectedChannel,
                                        const KeySet& keys);

// Reads the envelope's JSON; rejects only what is not an envelope's shape.
Result<Envelope> ParseEnvelope(std::string_view raw);

// The members of a channel file's envelope, in the order they are written:
// the one table both reading and writing use.
void EnvelopeFields(json::Record& r, Envelope* env);

}  // namespace kelvo::update
