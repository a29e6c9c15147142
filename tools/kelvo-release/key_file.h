#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "base/error.h"
#include "trust/keys.h"

// The publisher's private key file and the proof, before any channel file is
// written, that what was signed is what launchers will accept.
namespace kelvo::release {

// A signing key: its id, its public half and its 32-byte private seed.
struct SigningKey {
  std::string ID;
  std::string Public;
  std::string Seed;
};

// Reads a key file. The current form records the id and the public key
// beside the seed ("formato 1", then "id", "publica" and "privada" lines);
// the recorded public key must be the one the seed gives. The older form
// holds only the seed in Base64: its ID comes back empty.
Result<SigningKey> ReadKeyFile(const std::string& path);

// The key a command signs with: the file's key under `idFlag` (empty: not
// given). A file that records its id refuses a different `idFlag`; a
// seed-only file needs `idFlag`.
Result<SigningKey> LoadSigningKey(const std::string& path, std::string_view idFlag);

// The text of a key file in the current form.
std::string FormatKeyFile(const SigningKey& key);

// Makes a new key pair for `keyID` and writes its key file at `path`
// (owner-only, never over an existing file; nothing is written when
// `dryRun`). Returns the public half as "<keyId>=<base64>".
Result<std::string> Keygen(const std::string& path, std::string_view keyID, bool dryRun = false);

// Verifies a channel file about to be written exactly as a launcher would:
// with the public key the signing seed gives, with the `trust` set when one
// was given, and with the key this build of the launcher trusts under the
// same id, if any. A key file that does not belong to its id thus never
// reaches the site.
Status CheckBeforeWriting(std::string_view raw, std::string_view channel, const SigningKey& key,
                          const update::KeySet& trust);

// The keys a check trusts, from every "<keyId>=<base64>" given: all of them,
// so a channel file signed with a new key verifies while the old one is still
// listed. A malformed or refused key, or one id given twice with different
// keys, is an error (a usage error for the caller). `flag` names the option.
Result<update::KeySet> ParseKeyFlags(const std::vector<std::string>& texts, std::string_view flag = "--key");

}  // namespace kelvo::release
