#include <mutex>

#include "platform/env.h"
#include "support/update_site.h"

namespace kelvo::testutil {

const TestSite* SharedTestSite() {
  static TestSite site;
  static bool present = false;
  static std::once_flag once;
  std::call_once(once, [] {
    auto url = platform::GetEnv("KELVO_TEST_SITE_URL");
    auto root = platform::GetEnv("KELVO_TEST_SITE_ROOT");
    if (!url || !root || url->empty() || root->empty()) return;
    site.BaseURL = *url;
    site.Root = *root;
    // The native server names its folder the Unix way; Wine shows the Unix
    // root as drive Z:.
    if (site.Root.starts_with('/')) {
      for (char& c : site.Root) {
        if (c == '/') c = '\\';
      }
      site.Root = "Z:" + site.Root;
    }
    present = true;
  });
  return present ? &site : nullptr;
}

// WinHTTP trusts only the system's certificate store, which the tests leave
// alone, so TLS is exercised natively only.
const TestTLSSite* SharedTestTLSSite() { return nullptr; }

}  // namespace kelvo::testutil
