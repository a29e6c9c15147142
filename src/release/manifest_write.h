#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "release/envelope.h"
#include "release/manifest.h"

namespace kelvo::update {

// The manifest as JSON text (indented, ending in a line feed). Optional
// members that are empty are left out.
std::string MarshalManifest(const Manifest& m);

// The channel file for `payload` (the manifest's exact bytes) signed with the
// 32-byte Ed25519 seed under `keyID`.
Result<std::string> SignEnvelope(std::string_view payload, std::string_view keyID, std::string_view seed);

// The channel file's JSON text for an envelope, ending in a line feed.
std::string MarshalEnvelope(const Envelope& env);

}  // namespace kelvo::update
