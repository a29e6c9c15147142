#include <mutex>

#include "platform/env.h"
#include "support/update_site.h"

namespace kelvo::testutil {

namespace {

// The native server names its files the Unix way; Wine shows the Unix root
// as drive Z:.
std::string WindowsPath(std::string path) {
  if (!path.starts_with('/')) return path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

}  // namespace

const TestSite* SharedTestSite() {
  static TestSite site;
  static bool present = false;
  static std::once_flag once;
  std::call_once(once, [] {
    auto url = platform::GetEnv("KELVO_TEST_SITE_URL");
    auto root = platform::GetEnv("KELVO_TEST_SITE_ROOT");
    if (!url || !root || url->empty() || root->empty()) return;
    site.BaseURL = *url;
    site.Root = WindowsPath(*root);
    present = true;
  });
  return present ? &site : nullptr;
}

// The HTTPS twin of the plain site, started by scripts/wine-tests.sh on the
// same folder. WinHTTP cannot be handed the CA file: tests trust it through
// TrustedTestCA.
const TestTLSSite* SharedTestTLSSite() {
  static TestTLSSite site;
  static bool present = false;
  static std::once_flag once;
  std::call_once(once, [] {
    auto url = platform::GetEnv("KELVO_TEST_TLS_SITE_URL");
    auto ca = platform::GetEnv("KELVO_TEST_TLS_CA_FILE");
    if (!url || !ca || url->empty() || ca->empty()) return;
    site.BaseURL = *url;
    site.CAFile = WindowsPath(*ca);
    present = true;
  });
  return present ? &site : nullptr;
}

}  // namespace kelvo::testutil
