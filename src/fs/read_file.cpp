/*
 * Reads a file into a string in chunks of up to 64 KiB, one capped loop serving every reader.
 */
#include <algorithm>
#include <limits>

#include "fs/file.h"
#include "fs/path.h"

namespace kelvo::platform {

Result<std::string> ReadFilePrefix(const std::string& path, int64_t max) {
  auto f = File::Open(path, OpenMode::kRead);
  if (!f) return Fail(f.error());
  std::string data;
  char buf[65536];
  while (static_cast<int64_t>(data.size()) < max) {
    // With max 100000 and a full first chunk, the second asks for 34464 bytes.
    const auto want = static_cast<size_t>(std::min<int64_t>(max - static_cast<int64_t>(data.size()), sizeof buf));
    auto n = f->Read(buf, want);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

Result<std::string> ReadFileLimited(const std::string& path, int64_t limit) {
  // One extra byte tells too large from exactly full: limit 99 on 100 bytes reads 100 and fails.
  Result<std::string> data = ReadFilePrefix(path, limit + 1);
  if (!data) return Fail(data.error());
  if (static_cast<int64_t>(data->size()) > limit) return Fail(Error::New(BaseName(path) + " grande demais"));
  return data;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  return ReadFilePrefix(path, std::numeric_limits<int64_t>::max());
}

}  // namespace kelvo::platform
