#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "release/manifest.h"
#include "trust/crypto.h"
#include "trust/keys.h"

// Hand-made releases for installation tests: parts written to a site
// folder, manifests signed with a key made for the test. They can describe
// what the publisher never would (wrong sizes, several gzip members, bad
// data) with every part still correct, so the fault lies where a test puts it.
namespace kelvo::testutil {

class TestSigner {
 public:
  explicit TestSigner(std::string id = "install-test");
  // A signer with a given 32-byte private seed.
  TestSigner(std::string id, std::string seed);
  const std::string& id() const { return id_; }
  const std::string& publicKey() const { return key_.pub; }
  const std::string& seed() const { return key_.seed; }
  // The set that trusts only this key.
  update::KeySet Keys() const;
  // "<keyId>=<base64>", as the release tool takes a key.
  std::string KeyText() const;
  // The channel file of the manifest.
  std::string Sign(const update::Manifest& m) const;

 private:
  std::string id_;
  update::Ed25519KeyPair key_;
};

// The signer of the test release key (tests/keys/test-release.key, id
// "kelvo-test-1"), the one key beside the built-in one that test builds of
// the launcher trust.
TestSigner BuiltTestKeySigner();

// Deterministic bytes that do not compress.
std::string PatternBytes(size_t n, uint32_t seed);
// One gzip member holding `data`.
std::string GzipBytes(std::string_view data);

// A valid manifest without platforms.
update::Manifest BaseManifest(const std::string& channel, const std::string& version);

// Cuts `wire` into parts of at most `partSize` bytes stored under `siteDir`
// as "<prefix>.<n>" (prefix relative, beginning with "v/").
std::vector<update::Part> PutParts(const std::string& siteDir, const std::string& prefix, std::string_view wire,
                                   int64_t partSize);

// The manifest record of a file whose final bytes are `content`, sent as
// `parts` in `encoding`.
update::File FileRecord(const std::string& name, std::string_view content, const std::string& encoding,
                        std::vector<update::Part> parts);

// Writes a version folder as an installation leaves it: the gateway and
// vesk files of `platformKey` with the given contents and a release.json
// signed by `signer` that lists them. Returns the channel file's bytes.
std::string WriteVersionFolder(const std::string& folder, const TestSigner& signer, const std::string& platformKey,
                               const std::string& gateway, const std::string& vesk,
                               const std::string& version = "1.2.3");

}  // namespace kelvo::testutil
