/*
 * Makes signed release data for tests: keys, manifests, file contents and the parts they are sent
 * in. Sizes and hashes are computed from the very bytes written, so a record matches its data
 * unless a test changes it. BaseManifest supplies the header, FileRecord and PutParts the entries,
 * and TestSigner::Sign turns the finished manifest into the signed text. Most failures are
 * reported through gtest and the helper carries on, so a test can go on with empty results.
 */
#include "update/release_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/base64.h"
#include "fs/file.h"
#include "fs/path.h"
#include "release/manifest_write.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {

TestSigner::TestSigner(std::string id) : id_(std::move(id)) {
  Result<update::Ed25519KeyPair> k = update::Ed25519GenerateKey();
  if (!k) {
    ADD_FAILURE() << k.error().message();
    return;
  }
  key_ = *k;
}

TestSigner::TestSigner(std::string id, std::string seed) : id_(std::move(id)) {
  Result<std::string> pub = update::Ed25519PublicFromSeed(seed);
  if (!pub) {
    ADD_FAILURE() << pub.error().message();
    return;
  }
  // The public key was derived from seed above, so seed may be moved away only now.
  key_ = {std::move(seed), std::move(*pub)};
}

TestSigner BuiltTestKeySigner() {
  const std::string text = ReadFileOrFail(std::string(KELVO_SOURCE_DIR) + "/tests/keys/test-release.key");
  // Trims the line end of the key file before decoding. For a blank file find_last_not_of gives
  // npos, and npos + 1 wraps to 0, which leaves an empty text.
  Result<std::string> seed = Base64Decode(text.substr(0, text.find_last_not_of(" \r\n") + 1));
  if (!seed) ADD_FAILURE() << seed.error().message();
  return TestSigner("kelvo-test-1", seed.value_or(""));
}

update::KeySet TestSigner::Keys() const { return {{id_, key_.pub}}; }

std::string TestSigner::KeyText() const { return id_ + "=" + Base64Encode(key_.pub); }

std::string TestSigner::Sign(const update::Manifest& m) const {
  Result<std::string> raw = update::SignEnvelope(update::MarshalManifest(m), id_, key_.seed);
  if (!raw) {
    ADD_FAILURE() << raw.error().message();
    return "";
  }
  return *raw;
}

std::string PatternBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // The + 1 keeps seed 0 from starting at state 0, from which the shifts below would yield nothing
  // but zeros. The same seed repeats the same bytes, and a shorter result is the beginning of a
  // longer one.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 32);
  }
  return s;
}

std::string GzipBytes(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2";
    return "";
  }
  // Room for the worst case, so that a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) ADD_FAILURE() << "deflate";
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

update::Manifest BaseManifest(const std::string& channel, const std::string& version) {
  update::Manifest m;
  m.Schema = update::kManifestSchema;
  m.Product = update::kProductName;
  m.Channel = channel;
  m.Version = version;
  // A fixed time, so that manifests do not differ from run to run.
  m.Published = Instant::FromUnix(1767225600);
  return m;
}

std::vector<update::Part> PutParts(const std::string& siteDir, const std::string& prefix, std::string_view wire,
                                   int64_t partSize) {
  std::vector<update::Part> parts;
  // With partSize 4, a wire of 10 bytes becomes "<prefix>.0" and ".1" of 4 bytes and ".2" of 2. An
  // empty wire gives no parts. partSize must be above 0, or off would never advance.
  for (size_t off = 0, n = 0; off < wire.size(); off += static_cast<size_t>(partSize), ++n) {
    const std::string_view piece = wire.substr(off, static_cast<size_t>(partSize));
    const std::string rel = prefix + "." + std::to_string(n);
    const std::string path = platform::JoinPath(siteDir, rel);
    if (Status st = platform::MkdirAll(platform::DirName(path), 0755); !st) ADD_FAILURE() << st.error().message();
    WriteFileOrFail(path, piece);
    parts.push_back({rel, static_cast<int64_t>(piece.size()), update::HexLower(update::Sha256::Sum(piece))});
  }
  return parts;
}

// Size and hash here describe the decoded content, while each part carries those of the bytes
// sent; with gzip the two differ.
update::File FileRecord(const std::string& name, std::string_view content, const std::string& encoding,
                        std::vector<update::Part> parts) {
  return update::File{name, static_cast<int64_t>(content.size()), update::HexLower(update::Sha256::Sum(content)),
                      encoding, std::move(parts)};
}

std::string WriteVersionFolder(const std::string& folder, const TestSigner& signer, const std::string& platformKey,
                               const std::string& gateway, const std::string& vesk, const std::string& version) {
  if (Status st = platform::MkdirAll(folder, 0755); !st) ADD_FAILURE() << st.error().message();
  update::Manifest m = BaseManifest("stable", version);
  for (const auto& [name, content] : {std::pair{update::GatewayBinary(platformKey), &gateway},
                                      std::pair{update::VeskBinary(platformKey), &vesk}}) {
    WriteFileOrFail(platform::JoinPath(folder, name), *content);
    const std::string hash = update::HexLower(update::Sha256::Sum(*content));
    // One part covers the whole file, so under "identity" it shares the file's size and hash. Its
    // path is only recorded in the manifest; nothing is written there.
    const update::Part part{"v/" + version + "/" + name, static_cast<int64_t>(content->size()), hash};
    m.Platforms[platformKey].Files.push_back(FileRecord(name, *content, "identity", {part}));
  }
  const std::string raw = signer.Sign(m);
  // Written last, as the signature covers the records of both files.
  WriteFileOrFail(platform::JoinPath(folder, "release.json"), raw);
  return raw;
}

}  // namespace kelvo::testutil
