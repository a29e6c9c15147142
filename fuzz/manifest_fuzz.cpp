// The JSON reader with the manifest's parse and validation. A manifest that
// validates is written out and must read back to the same text; its staged
// rollout and expiry are within their rules and survive the round trip.
#include <chrono>
#include <cstdint>

#include "fuzz_check.h"
#include "json/json.h"
#include "release/manifest.h"
#include "release/manifest_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  (void)kelvo::json::Parse(text);
  kelvo::Result<kelvo::update::Manifest> m = kelvo::update::ParseManifest(text);
  if (!m) return 0;
  if (!kelvo::update::ValidateManifest(&*m, "")) return 0;
  const int64_t percent = kelvo::update::RolloutPercent(*m);
  FUZZ_CHECK(percent >= 1 && percent <= 100);
  FUZZ_CHECK(!m->Expires || *m->Expires > m->Published);
  // Expiry is a matter of the clock, never of validity.
  if (m->Expires) FUZZ_CHECK(!kelvo::update::CheckExpiry(*m, m->Expires->Add(std::chrono::seconds(1))));
  const std::string written = kelvo::update::MarshalManifest(*m);
  kelvo::Result<kelvo::update::Manifest> again = kelvo::update::ParseManifest(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(kelvo::update::ValidateManifest(&*again, "").has_value());
  FUZZ_CHECK(kelvo::update::MarshalManifest(*again) == written);
  FUZZ_CHECK(kelvo::update::RolloutPercent(*again) == percent);
  FUZZ_CHECK(again->Expires == m->Expires);
  return 0;
}
