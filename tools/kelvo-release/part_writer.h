#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/manifest.h"
#include "site.h"
#include "trust/crypto.h"

namespace kelvo::release {

// Cuts a byte stream into parts of at most `partSize` bytes and writes each
// one through `site` as "<dir>/<name>.<n>-<digest16>" below the site folder.
// The digest in the name means a published part is never rewritten with
// other content, so a live channel file keeps pointing at the bytes it
// signed even when the same version is published again.
class PartWriter {
 public:
  PartWriter(SiteWriter* site, std::string dir, std::string name, int64_t partSize);

  Status Write(std::string_view data);
  // Writes the last, shorter part.
  Status Finish();

  const std::vector<update::Part>& parts() const { return parts_; }
  int64_t total() const { return total_; }
  // Files this writer created that did not exist before, for clean-up.
  const std::vector<std::string>& created() const { return created_; }

 private:
  Status Flush();

  SiteWriter* site_;
  std::string dir_, name_;
  int64_t partSize_;
  std::string buf_;
  int64_t total_ = 0;
  std::vector<update::Part> parts_;
  std::vector<std::string> created_;
};

// Streams `source` into `sink` as it is ("identity") or as one gzip stream
// compressed at `gzipLevel` (1..9), returning the SHA-256 and length of the
// original bytes. `onRead`, when set, is told the bytes read after each read.
struct SourceDigest {
  update::Sha256Digest sha256{};
  int64_t size = 0;
};
Result<SourceDigest> StreamSource(const std::string& source, bool gzip, int gzipLevel, PartWriter* sink,
                                  const std::function<void(int64_t read)>& onRead = {});

}  // namespace kelvo::release
