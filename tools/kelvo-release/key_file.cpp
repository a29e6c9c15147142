/*
 * Turns a private key file into a usable signing key, creates new key files, and tests a signed
 * channel file before it may be written. Reading drops blank and comment lines, and the first line
 * left decides between the labelled form and the bare seed. In both forms the public half is
 * computed from the seed, so the key returned is a matching pair. LoadSigningKey then settles the
 * id, which a bare seed cannot supply. ParseKeyFlags builds the key set that CheckBeforeWriting
 * can take as its extra trust.
 */
#include "key_file.h"

#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "fs/file.h"
#include "release/envelope.h"
#include "trust/crypto.h"

namespace kelvo::release {
namespace {

// Far more than the few lines of a key file; the rest of a larger file is
// not read, and what was read does not parse.
constexpr int64_t kKeyFileLimit = 4096;
// Must be the first line left once comments are dropped; any other start sends the file down the
// bare seed path.
constexpr char kFormatLine[] = "formato 1";

// The size is checked after decoding, so valid Base64 of the wrong length is refused here and
// never reaches the key derivation. The error names the path but not the text, which may be
// private.
Result<std::string> decodeSeed(const std::string& path, std::string_view text) {
  Result<std::string> seed = Base64Decode(TrimSpace(text));
  if (!seed || seed->size() != update::kEd25519SeedSize) {
    return Fail(Errorf("%s: chave privada inválida (esperado base64 de %d bytes)", path, update::kEd25519SeedSize));
  }
  return seed;
}

// Returns trimmed lines without blank ones and those starting with "#". For "# a\n\nid x\n" the
// result is the single line "id x". A text ending in a newline makes one more turn with an empty
// line, which is dropped.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string trimmed(TrimSpace(line));
    if (!trimmed.empty() && !trimmed.starts_with("#")) lines.push_back(trimmed);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Expects lines[0] to be the format line and starts at index 1. The fields may come in any order.
Result<SigningKey> parseCurrentForm(const std::string& path, const std::vector<std::string>& lines) {
  SigningKey key;
  std::string pub64, seed64;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t sp = lines[i].find(' ');
    const std::string name = lines[i].substr(0, sp);
    const std::string value = sp == std::string::npos ? "" : std::string(TrimSpace(lines[i].substr(sp + 1)));
    // An unknown name gives nullptr, and a field that already holds a value refuses a second line,
    // so two "privada" lines cannot silently replace each other.
    std::string* field = name == "id" ? &key.ID : name == "publica" ? &pub64 : name == "privada" ? &seed64 : nullptr;
    if (field == nullptr || !field->empty()) return Fail(Errorf("%s: linha inesperada (%q)", path, name));
    *field = value;
  }
  if (!update::validKeyID(key.ID)) return Fail(Errorf("%s: id da chave inválido (%q)", path, key.ID));
  Result<std::string> seed = decodeSeed(path, seed64);
  if (!seed) return Fail(seed.error());
  key.Seed = *seed;
  Result<std::string> derived = update::Ed25519PublicFromSeed(key.Seed);
  if (!derived) return Fail(Errorf("%s: %w", path, derived.error()));
  Result<std::string> recorded = Base64Decode(pub64);
  // Catches a file whose halves were edited apart: signing with such a seed would give signatures
  // that the recorded public key does not verify.
  if (!recorded || *recorded != *derived) {
    return Fail(Errorf("%s: a chave pública gravada não é a da chave privada; o arquivo foi alterado", path));
  }
  key.Public = *derived;
  return key;
}

}  // namespace

Result<SigningKey> ReadKeyFile(const std::string& path) {
  Result<std::string> text = platform::ReadFilePrefix(path, kKeyFileLimit);
  if (!text) return Fail(text.error());
  const std::vector<std::string> lines = splitLines(*text);
  if (!lines.empty() && lines[0] == kFormatLine) return parseCurrentForm(path, lines);
  // The older form is decoded from the whole text, not from the split lines, so a comment line is
  // not skipped here.
  Result<std::string> seed = decodeSeed(path, *text);
  if (!seed) return Fail(seed.error());
  Result<std::string> pub = update::Ed25519PublicFromSeed(*seed);
  if (!pub) return Fail(Errorf("%s: %w", path, pub.error()));
  return SigningKey{"", *pub, *seed};
}

// A recorded id wins and `idFlag` may only repeat it; without one, `idFlag` is required and
// validated. The id returned is thus never empty by omission.
Result<SigningKey> LoadSigningKey(const std::string& path, std::string_view idFlag) {
  Result<SigningKey> key = ReadKeyFile(path);
  if (!key) return key;
  if (key->ID.empty()) {
    if (idFlag.empty()) {
      return Fail(Errorf("%s guarda só a chave privada, sem o id: dê --id com o id desta chave", path));
    }
    if (!update::validKeyID(idFlag)) return Fail(Errorf("--id inválido (%q)", idFlag));
    key->ID = std::string(idFlag);
  } else if (!idFlag.empty() && idFlag != key->ID) {
    return Fail(Errorf("%s é a chave %q, não %q: assinar com ela sob outro id faria todo lançador recusar o canal",
                       path, key->ID, idFlag));
  }
  return key;
}

// The output must stay readable by ReadKeyFile: the leading "#" line is skipped there, which
// leaves the format line first.
std::string FormatKeyFile(const SigningKey& key) {
  return "# kelvo-release: chave privada de assinatura; guarde-a fora do site e nunca a publique\n" +
         std::string(kFormatLine) + "\nid " + key.ID + "\npublica " + Base64Encode(key.Public) + "\nprivada " +
         Base64Encode(key.Seed) + "\n";
}

Result<std::string> Keygen(const std::string& path, std::string_view keyID, bool dryRun) {
  if (!update::validKeyID(keyID)) return Fail(Errorf("keyId inválido (%q)", keyID));
  // Lstat looks at the entry itself, so a dangling link also counts as existing. The exclusive
  // create below covers a file that appears after this check.
  if (platform::Lstat(path).has_value()) return Fail(Errorf("%s já existe; uma chave nunca é sobrescrita", path));
  Result<update::Ed25519KeyPair> pair = update::Ed25519GenerateKey();
  if (!pair) return Fail(pair.error());
  const std::string pubText = std::string(keyID) + "=" + Base64Encode(pair->pub);
  if (dryRun) return pubText;
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kCreateExclusive, 0600);
  if (!f) return Fail(f.error());
  Status st = f->WriteAll(FormatKeyFile(SigningKey{std::string(keyID), pair->pub, pair->seed}));
  // Each step runs only if the one before succeeded, so the public key is returned only once the
  // private one is synced and closed.
  if (st) st = f->Sync();
  if (st) st = f->Close();
  // The exclusive create proves that this call made the file, so removing it cannot destroy an
  // older key. Left in place, it would also make the next attempt fail as already existing.
  if (!st) {
    (void)f->Close();
    (void)platform::RemoveFile(path);
    return Fail(st.error());
  }
  return pubText;
}

Status CheckBeforeWriting(std::string_view raw, std::string_view channel, const SigningKey& key,
                          const update::KeySet& trust) {
  // Uses only the signing key, which proves that the signature and the channel name hold before
  // wider key sets are tried.
  if (Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(raw, channel, {{key.ID, key.Public}}); !m) {
    return Fail(m.error());
  }
  if (!trust.empty()) {
    if (Result<update::Manifest> m = update::VerifyEnvelopeWithKeys(raw, channel, trust); !m) {
      return Fail(Errorf("com as chaves de --trust, os lançadores recusariam o canal: %w", m.error()));
    }
  }
  const update::KeySet& built = update::TrustedKeys();
  // An id this build does not know passes; only the same id with another public key is refused.
  if (auto it = built.find(key.ID); it != built.end() && it->second != key.Public) {
    return Fail(Errorf(
        "o lançador confia em outra chave com o id %q: assinado com esta, todo lançador recusaria o canal "
        "(\"assinatura não confere\")",
        key.ID));
  }
  return Ok();
}

Result<update::KeySet> ParseKeyFlags(const std::vector<std::string>& texts, std::string_view flag) {
  if (texts.empty()) return Fail(Errorf("falta %s", flag));
  update::KeySet keys;
  for (const std::string& text : texts) {
    // Splits at the first "=", since Base64 padding may add more at the end: "k1=AAA=" gives the
    // id "k1" and the text "AAA=".
    const size_t eq = text.find('=');
    const std::string id = text.substr(0, eq);
    if (eq == std::string::npos || !update::validKeyID(id)) {
      return Fail(Errorf("%s inválida (%q): esperado <keyId>=<base64>", flag, text));
    }
    Result<std::string> k = update::decodePublicKey(text.substr(eq + 1));
    if (!k) return Fail(Errorf("%s %q: %w", flag, id, k.error()));
    auto [it, added] = keys.emplace(id, *k);
    // The same id with the same key twice is harmless and kept once.
    if (!added && it->second != *k) return Fail(Errorf("%s %q dada duas vezes com chaves diferentes", flag, id));
  }
  return keys;
}

}  // namespace kelvo::release
