/*
 * Client side of the test site. Folders are made and filled directly on disk below the site's
 * root, while gates and request records are reached over HTTP through the site's own "/_open/" and
 * "/_log" addresses. Random names keep tests that share one site apart. The folder and gate
 * objects hold a reference to the TestSite, which must outlive them.
 */
#include "support/update_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "net/http_transport.h"
#include "platform/random.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {

namespace {

// A name no other test of the run picks.
std::string UniqueName(const char* prefix) {
  uint64_t r = 0;
  (void)platform::SecureRandom(&r, sizeof r);
  std::ostringstream name;
  name << prefix << std::hex << r;
  return name.str();
}

}  // namespace

SiteFolder::SiteFolder(const TestSite& site) : site_(site) {
  name_ = UniqueName("t-");
  if (auto st = platform::MkdirAll(platform::JoinPath(site_.Root, name_), 0755); !st) {
    ADD_FAILURE() << st.error().message();
  }
}

SiteFolder::~SiteFolder() { (void)platform::RemoveAll(platform::JoinPath(site_.Root, name_)); }

std::string SiteFolder::URL() const { return site_.BaseURL + "/" + name_; }

void SiteFolder::Put(const std::string& relative, const std::string& data) const {
  const std::string path = platform::JoinPath(platform::JoinPath(site_.Root, name_), relative);
  if (auto st = platform::MkdirAll(platform::DirName(path), 0755); !st) {
    ADD_FAILURE() << st.error().message();
    return;
  }
  // Reached only once the parent folders exist, so a failure above is reported once.
  WriteFileOrFail(path, data);
}

SiteGate::SiteGate(const TestSite& site) : site_(site), name_(UniqueName("g-")) {}

SiteGate::~SiteGate() {
  // A destructor can't return the Status, so a gate that won't open is recorded as a test failure.
  if (auto st = Open(); !st) ADD_FAILURE() << st.error().message();
}

Status SiteGate::Open() {
  // Once opened, further calls send no request, so the destructor costs nothing after an explicit
  // Open.
  if (open_) return Ok();
  auto url = update::ParseURL(site_.BaseURL + "/_open/" + name_);
  if (!url) return Fail(url.error());
  auto resp = update::NewHttpTransport()->Get(Context::Background(), {.Address = *url});
  if (!resp) return Fail(Errorf("abrir o portão %s do site de teste: %w", name_, resp.error()));
  if (resp->Status != 200) return Fail(Errorf("abrir o portão %s do site de teste: status %d", name_, resp->Status));
  // Set only after a 200, so a failed attempt is made again by the next call or the destructor.
  open_ = true;
  return Ok();
}

std::string SiteRequests::Header(const std::string& name) const {
  std::istringstream in(raw);
  std::string line;
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    // Names compare without case and the first match wins: "Range: bytes=5-" asked for as "range"
    // gives "bytes=5-".
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) return line.substr(colon + 2);
  }
  return "";
}

// The path follows "/_log" directly, so it must begin with "/".
std::optional<SiteRequests> RequestsSeen(const std::string& site_url, const std::string& path) {
  auto url = update::ParseURL(site_url + "/_log" + path);
  if (!url) return std::nullopt;
  auto resp = update::NewHttpTransport()->Get(Context::Background(), {.Address = *url});
  // An answer whose body broke off counts as no answer, so a cut record is never parsed.
  if (!resp || resp->Status != 200 || resp->BodyError) return std::nullopt;
  SiteRequests seen;
  seen.raw = resp->Body;
  std::istringstream in(resp->Body);
  std::string line;
  while (std::getline(in, line)) {
    // Offset 6 skips "count ", so "count 3" gives 3. Without such a line Count stays 0.
    if (line.starts_with("count ")) seen.Count = std::atoi(line.c_str() + 6);
    if (line.starts_with("target ")) seen.LastTarget = line.substr(7);
  }
  return seen;
}

}  // namespace kelvo::testutil
