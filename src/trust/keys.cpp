/*
 * Turns the Base64 text of Ed25519 keys into a map from key id to raw bytes and keeps one such set
 * for the whole process. Each text passes through decodePublicKey, the built-in key first and the
 * extra ones after it, so an extra entry can take over the built-in id. InitTrustedKeys and
 * TrustedKeys share one state, filled by whichever runs first; only InitTrustedKeys reports why
 * the build of the set failed.
 */
#include "trust/keys.h"

#include <mutex>
#include <optional>

#include "base/base64.h"
#include "base/build_info.h"
#include "base/format.h"
#include "base/strings.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

// The built-in key is part of the program: if it does not decode, the build
// is broken and the launcher must not run with a partial trust set.
Result<std::string> mustPublicKey(std::string_view text) {
  Result<std::string> key = decodePublicKey(text);
  if (!key) return Fail(Errorf("update: chave embutida %q: %w", kBuiltinKeyID, key.error()));
  return key;
}

struct TrustedState {
  std::once_flag once;
  KeySet keys;
  std::optional<Error> error;
};

TrustedState& State() {
  static TrustedState state;
  return state;
}

// Callers that race here wait for the first one to finish, so keys and error can be read
// afterwards without a lock. A bad key is stored as an error, not thrown, so the attempt counts as
// done and is not repeated.
void InitOnce() {
  TrustedState& s = State();
  std::call_once(s.once, [&s] {
    Result<KeySet> keys = BuildTrustedKeys(build::kTrustedKey, build::kExtraKeys);
    if (keys) {
      s.keys = std::move(*keys);
    } else {
      s.error = keys.error();
    }
  });
}

}  // namespace

bool validKeyID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!IsPortableNameChar(c)) return false;
  }
  return true;
}

Result<std::string> decodePublicKey(std::string_view text) {
  Result<std::string> key = Base64Decode(TrimSpace(text));
  if (!key || key->size() != kEd25519PublicKeySize) {
    return Fail(Errorf("chave pública ed25519 inválida (esperado base64 de %d bytes)", kEd25519PublicKeySize));
  }
  if (Status st = CheckPublicKey(*key); !st) return Fail(st.error());
  return key;
}

Status CheckPublicKey(std::string_view key) { return Ed25519CheckPublicKey(key); }

Status addExtraKeys(KeySet* keys, std::string_view setting) {
  size_t start = 0;
  // With `<=` a trailing comma costs one more pass: after "a=K," start is 4, the size, and the
  // empty entry moves it to 5.
  while (start <= setting.size()) {
    size_t comma = setting.find(',', start);
    if (comma == std::string_view::npos) comma = setting.size();
    const std::string_view entry = TrimSpace(setting.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    // The first "=" splits, so Base64 padding stays with the key: "k=QUI=" gives "k" and "QUI=".
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || !validKeyID(entry.substr(0, eq))) {
      return Fail(Errorf("update: chave extra inválida no build (%q): esperado <keyId>=<base64>", entry));
    }
    const std::string id(entry.substr(0, eq));
    Result<std::string> key = decodePublicKey(entry.substr(eq + 1));
    if (!key) return Fail(Errorf("update: chave extra %q: %w", id, key.error()));
    (*keys)[id] = std::move(*key);
  }
  return Ok();
}

Result<KeySet> BuildTrustedKeys(std::string_view builtinKey, std::string_view extraKeys) {
  Result<std::string> builtin = mustPublicKey(builtinKey);
  if (!builtin) return Fail(builtin.error());
  KeySet keys;
  keys[kBuiltinKeyID] = std::move(*builtin);
  // The set is still local here, so entries added before a bad one are dropped with it.
  if (Status st = addExtraKeys(&keys, extraKeys); !st) return Fail(st.error());
  return keys;
}

Status InitTrustedKeys() {
  InitOnce();
  if (State().error) return Fail(*State().error);
  return Ok();
}

const KeySet& TrustedKeys() {
  InitOnce();
  return State().keys;
}

}  // namespace kelvo::update
