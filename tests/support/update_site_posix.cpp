#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/temp_dir.h"
#include "support/update_site.h"
#include "support/update_site_server.h"

namespace kelvo::testutil {
namespace {

// One plain and one TLS site for the whole test program, started on first
// use and stopped at exit, both serving the same temporary folder.
struct Sites {
  TempDir root;
  TempDir certs;
  std::unique_ptr<UpdateSite> plain;
  std::unique_ptr<UpdateSite> tls;
  TestSite plain_info;
  TestTLSSite tls_info;
  std::once_flag plain_once, tls_once;
};

Sites& TheSites() {
  static Sites sites;
  return sites;
}

}  // namespace

const TestSite* SharedTestSite() {
  Sites& s = TheSites();
  std::call_once(s.plain_once, [&] {
    std::string error;
    s.plain = UpdateSite::Start({.Root = s.root.path()}, &error);
    if (!s.plain) {
      ADD_FAILURE() << "site de teste: " << error;
      return;
    }
    s.plain_info = {.BaseURL = s.plain->BaseURL(), .Root = s.root.path()};
  });
  return s.plain ? &s.plain_info : nullptr;
}

const TestTLSSite* SharedTestTLSSite() {
  Sites& s = TheSites();
  std::call_once(s.tls_once, [&] {
    std::string error;
    if (!MakeTestCertificates(s.certs.path(), &error)) return;
    s.tls = UpdateSite::Start(
        {.Root = s.root.path(), .CertFile = s.certs.Join("server.pem"), .KeyFile = s.certs.Join("server.key")},
        &error);
    if (!s.tls) return;
    s.tls_info = {.BaseURL = s.tls->BaseURL(), .CAFile = s.certs.Join("ca.pem")};
  });
  return s.tls ? &s.tls_info : nullptr;
}

bool MakeTestCertificates(const std::string& folder, std::string* error) {
  // The same script makes the certificates of the site beside the Windows
  // tests, so both test the same kind of chain.
  const std::string cmd =
      "sh '" KELVO_SOURCE_DIR "/tests/support/make-test-certs.sh' '" + folder + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    if (error) *error = "openssl falhou: " + cmd;
    return false;
  }
  return true;
}

}  // namespace kelvo::testutil
