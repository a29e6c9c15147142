/*
 * Reads a file to its end in 16 KiB pieces; a failed read returns its error and drops the data
 * gathered.
 */
#include "platform/file.h"

namespace kelvo::platform {

Result<std::string> ReadWholeFile(const std::string& path) {
  auto f = File::Open(path, OpenMode::kRead);
  if (!f) return Fail(f.error());
  std::string data;
  char buf[16384];
  for (;;) {
    auto n = f->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return data;
    data.append(buf, *n);
  }
}

}  // namespace kelvo::platform
