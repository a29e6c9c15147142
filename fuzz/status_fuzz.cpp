// The status record decoder: a record that decodes is encoded, and the
// encoding decodes to the same encoding.
#include <cstdint>

#include "fuzz_check.h"
#include "store/launcher_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelvo::Result<kelvo::store::LauncherStatus> s = kelvo::store::DecodeLauncherStatus(AsText(data, size));
  if (!s) return 0;
  const std::string written = kelvo::store::EncodeLauncherStatus(*s);
  kelvo::Result<kelvo::store::LauncherStatus> again = kelvo::store::DecodeLauncherStatus(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(kelvo::store::EncodeLauncherStatus(*again) == written);
  return 0;
}
