#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "net/http_transport.h"
#include "support/update_site.h"

namespace kelvo::testutil {

// Makes the test CA of `site` trusted by this platform's HTTP stack while
// the object lives. Natively the transport is handed the CA file itself, so
// nothing changes; WinHTTP trusts only the machine's root store, so on
// Windows the CA is added there and taken out again when the object goes.
class TrustedTestCA {
 public:
  explicit TrustedTestCA(const TestTLSSite& site);
  ~TrustedTestCA();
  TrustedTestCA(const TrustedTestCA&) = delete;
  TrustedTestCA& operator=(const TrustedTestCA&) = delete;

  // Transport options that trust the CA on this platform: its file for
  // libcurl, nothing for WinHTTP (which reads the machine's root store).
  update::HttpTransportOptions TransportOptions() const { return options_; }

  // Whether the CA could be added, and why not.
  const Status& status() const { return status_; }
  // Non-empty when the CA was added but the platform's certificate chains
  // still do not reach it (Wine's chain engine reads its roots once per
  // process), so a trusted request cannot be tested here.
  const std::string& unsupported() const { return unsupported_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Status status_;
  std::string unsupported_;
  update::HttpTransportOptions options_;
};

}  // namespace kelvo::testutil
