// URL parsing, the update-site address rules and reference resolution. An
// accepted address is accepted again in its stored form, as the same address.
#include <cstdint>

#include "fuzz_check.h"
#include "net/base_url.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  kelvo::Result<kelvo::update::URL> parsed = kelvo::update::ParseURL(text);
  if (parsed) {
    (void)parsed->String();
    (void)parsed->RequestURI();
    static const kelvo::update::URL base = *kelvo::update::ParseURL("https://updates.example.com/a/b/c?q=1");
    kelvo::update::URL resolved = kelvo::update::ResolveReference(base, *parsed);
    (void)resolved.String();
  }
  kelvo::Result<kelvo::update::URL> u = kelvo::update::ValidateBaseURL(text);
  if (!u) return 0;
  const std::string stored = kelvo::update::NormalBaseURL(*u);
  kelvo::Result<kelvo::update::URL> again = kelvo::update::ValidateBaseURL(stored);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(kelvo::update::NormalBaseURL(*again) == stored);
  return 0;
}
