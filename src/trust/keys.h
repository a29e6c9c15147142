#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo::update {

// Trusted Ed25519 public keys by key id. A well-formed entry holds 32 bytes;
// an entry of another length is treated as unknown by the verifier.
using KeySet = std::map<std::string, std::string>;

// The key id of the built-in release key.
inline constexpr char kBuiltinKeyID[] = "gw-2026-1";

// Builds the trusted set from the built-in key (standard Base64, stored as
// kBuiltinKeyID) and the extra-keys setting ("<keyId>=<base64>" entries
// separated by ","). The first bad key is the error; it names the key id.
Result<KeySet> BuildTrustedKeys(std::string_view builtinKey, std::string_view extraKeys);

// Builds TrustedKeys once from this build's settings. The process calls it
// before any command; an error means the build itself is broken and the
// launcher must stop. Later calls return the first call's outcome.
Status InitTrustedKeys();

// The key set every caller uses unless it was given another one. Read-only
// after InitTrustedKeys; when the build's keys are bad it is empty, so
// nothing verifies.
const KeySet& TrustedKeys();

// Checks one decoded public key before it is trusted: exactly 32 bytes, the
// canonical encoding of a point on the curve, not of small order. The error
// says what is wrong; callers add the key id.
Status CheckPublicKey(std::string_view key);

// A 32-byte Ed25519 public key from standard Base64, white space trimmed,
// that passes CheckPublicKey.
Result<std::string> decodePublicKey(std::string_view text);

// Adds every entry of the extra-keys setting to `keys`, replacing entries of
// the same id; stops at the first bad entry.
Status addExtraKeys(KeySet* keys, std::string_view setting);

// True when the id matches ^[A-Za-z0-9._-]{1,64}$.
bool validKeyID(std::string_view id);

}  // namespace kelvo::update
