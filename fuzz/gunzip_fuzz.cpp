// gunzip with its cap: whatever the input, no more than the cap comes out,
// and bad data is an invalid update, never a crash.
#include <cstdint>
#include <cstring>

#include "fetch/gunzip.h"
#include "fs/file.h"
#include "fuzz_check.h"
#include "release/errors.h"
#include "trust/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the cap, so small caps are reached often.
  if (size == 0) return 0;
  const int64_t limit = int64_t{1} << (data[0] % 21);
  std::string_view rest = AsText(data + 1, size - 1);
  kelvo::update::ByteSource source = [&rest](void* buf, size_t n) -> kelvo::Result<size_t> {
    n = std::min(n, rest.size());
    std::memcpy(buf, rest.data(), n);
    rest.remove_prefix(n);
    return n;
  };
  static auto sink = kelvo::platform::File::Open("/dev/null", kelvo::platform::OpenMode::kAppend);
  FUZZ_CHECK(sink.has_value());
  kelvo::update::Sha256 hash;
  kelvo::Result<int64_t> n = kelvo::update::gunzipLimited(&*sink, &hash, source, limit);
  if (n) {
    FUZZ_CHECK(*n >= 0 && *n <= limit);
  } else {
    FUZZ_CHECK(n.error().Is(kelvo::update::ErrInvalidUpdate));
  }
  return 0;
}
