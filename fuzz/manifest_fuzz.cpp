// The JSON reader with the manifest's parse and validation. A manifest that
// validates is written out and must read back to the same text.
#include <cstdint>

#include "base/json.h"
#include "fuzz_check.h"
#include "update/manifest.h"
#include "update/manifest_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  (void)kelvo::json::Parse(text);
  kelvo::Result<kelvo::update::Manifest> m = kelvo::update::ParseManifest(text);
  if (!m) return 0;
  if (!kelvo::update::ValidateManifest(&*m, "")) return 0;
  const std::string written = kelvo::update::MarshalManifest(*m);
  kelvo::Result<kelvo::update::Manifest> again = kelvo::update::ParseManifest(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(kelvo::update::ValidateManifest(&*again, "").has_value());
  FUZZ_CHECK(kelvo::update::MarshalManifest(*again) == written);
  return 0;
}
