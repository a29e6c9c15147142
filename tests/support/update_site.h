#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "fs/path.h"

// Where tests find the loopback update site (see update_site_server.h for
// the behaviours its paths select). Natively it runs inside the test
// program; the Windows build under Wine uses the native standalone server
// started by scripts/wine-tests.sh and named by KELVO_TEST_SITE_URL and
// KELVO_TEST_SITE_ROOT.
namespace kelvo::testutil {

struct TestSite {
  std::string BaseURL;  // "http://127.0.0.1:<port>"
  std::string Root;     // the folder it serves, as this process names it
};

// The shared plain-HTTP site, or nullptr when none is available (tests then
// skip).
const TestSite* SharedTestSite();

// The shared HTTPS site with its test CA, or nullptr when there is none
// (natively when the openssl tool could not make the certificates; under
// Wine when KELVO_TEST_TLS_SITE_URL and KELVO_TEST_TLS_CA_FILE are not set).
// It serves the same folder as the plain site. Tests trust the CA through
// TrustedTestCA (support/test_ca.h) as well as the transport's CAFile.
struct TestTLSSite {
  std::string BaseURL;  // "https://127.0.0.1:<port>"
  std::string CAFile;
};
const TestTLSSite* SharedTestTLSSite();

// A fresh, empty folder below the site's root for one test, and the URL
// that serves it. Removed when the object goes.
class SiteFolder {
 public:
  explicit SiteFolder(const TestSite& site);
  ~SiteFolder();
  SiteFolder(const SiteFolder&) = delete;
  SiteFolder& operator=(const SiteFolder&) = delete;

  // The folder's name below the root, e.g. "t-1234".
  const std::string& name() const { return name_; }
  // "<site>/<name>"; knobs go between the site and the name.
  std::string URL() const;
  // Writes a file below the folder, creating its parent folders.
  void Put(const std::string& relative, const std::string& data) const;

 private:
  const TestSite& site_;
  std::string name_;
};

// A gate of the shared site: answers to addresses that carry Knob() wait
// before their headers until the test opens the gate, so a client can be
// held at a request for exactly as long as a test needs, however slow the
// machine. Opened when the object goes, so no answer stays held.
class SiteGate {
 public:
  explicit SiteGate(const TestSite& site);
  ~SiteGate();
  SiteGate(const SiteGate&) = delete;
  SiteGate& operator=(const SiteGate&) = delete;

  // "/hold/<gate>", to go between the site and the rest of an address.
  std::string Knob() const { return "/hold/" + name_; }
  // Lets the held answers and every later one go.
  Status Open();

 private:
  const TestSite& site_;
  std::string name_;
  bool open_ = false;
};

// A test that works in a fresh folder of the shared loopback site; it skips
// in a run that has no site. Subclasses call SetUp first and return when
// IsSkipped().
class SiteFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    site_ = SharedTestSite();
    if (site_ == nullptr) GTEST_SKIP() << "no loopback update site in this run";
    folder_ = std::make_unique<SiteFolder>(*site_);
    siteDir_ = platform::JoinPath(site_->Root, folder_->name());
  }

  const TestSite* site_ = nullptr;
  std::unique_ptr<SiteFolder> folder_;
  // The folder on disk.
  std::string siteDir_;
};

// The site's record of the requests for a path ("/t-1234/x.json"), read
// over HTTP from "<site>/_log<path>": the request count and the headers of
// the last one. Nullopt when the site could not be asked.
struct SiteRequests {
  int Count = 0;
  std::string LastTarget;
  std::string Header(const std::string& name) const;
  std::string raw;
};
std::optional<SiteRequests> RequestsSeen(const std::string& site_url, const std::string& path);

}  // namespace kelvo::testutil
