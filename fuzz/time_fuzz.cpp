// RFC 3339 instants and duration texts. A parsed instant is written and read
// back to the same instant; a parsed duration is written and read back to
// the same count of nanoseconds.
#include <cstdint>

#include "base/duration.h"
#include "base/instant.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  if (kelvo::Result<kelvo::Instant> t = kelvo::ParseRFC3339(text)) {
    const std::string written = kelvo::FormatRFC3339(*t);
    kelvo::Result<kelvo::Instant> again = kelvo::ParseRFC3339(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(kelvo::FormatRFC3339(*again) == written);
  }
  if (std::optional<kelvo::Duration> d = kelvo::ParseDuration(text)) {
    std::optional<kelvo::Duration> again = kelvo::ParseDuration(kelvo::FormatDuration(*d));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *d);
  }
  return 0;
}
