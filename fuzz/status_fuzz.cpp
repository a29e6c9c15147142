// The status record decoder: a record that decodes is encoded, and the
// encoding decodes to the same encoding.
#include <cstdint>

#include "fuzz_check.h"
#include "store/launcher_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelvo::Result<kelvo::config::LauncherStatus> s = kelvo::config::DecodeLauncherStatus(AsText(data, size));
  if (!s) return 0;
  const std::string written = kelvo::config::EncodeLauncherStatus(*s);
  kelvo::Result<kelvo::config::LauncherStatus> again = kelvo::config::DecodeLauncherStatus(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(kelvo::config::EncodeLauncherStatus(*again) == written);
  return 0;
}
