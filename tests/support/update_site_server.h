#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A loopback HTTP(S) server that plays the update site in tests (native
// builds only). It serves the files of a folder; the front of a request
// path may carry behaviours, consumed one segment group at a time, so a test
// picks them through the address alone (and the same tests work against the
// standalone tools/update-site program):
//
//   /status/<code>/<rest>            answer <code> with a short text body
//   /hops/<n>/<rest>                 <n> redirects with Location "/hops/<n-1>/<rest>"
//   /hops-abs/<n>/<rest>             the same with absolute "http://host:port/..." targets
//   /back/<rest>                     one redirect to <rest> as a "../" relative reference
//   /to/<scheme>/<host>/<rest>       one redirect to "<scheme>://<host>/<rest>"
//   /loop/<rest>                     redirects to itself forever
//   /slow/<ms>/<rest>                wait <ms> before the headers
//   /hold/<gate>/<rest>              wait before the headers until <gate> is
//                                    opened (10 minutes at most, then 503)
//   /_open/<gate>                    opens <gate> for good: held answers go on
//   /short/<n>/<rest>                declare the full length, send <n> bytes, drop
//   /long/<n>/<rest>                 declare the file's length, send <n> bytes more
//   /chunked/<rest>                  send the file without a declared length
//   /_log/<path>                     the requests seen for <path> (see RequestLog)
//
// Queries are kept through redirects. Paths with "." or ".." segments are
// refused with 404.
namespace kelvo::testutil {

struct UpdateSiteOptions {
  std::string Root;             // folder whose files are served
  std::string Host = "127.0.0.1";
  int Port = 0;                 // 0 picks a free port
  std::string CertFile;         // with KeyFile: serve HTTPS
  std::string KeyFile;
  // How long a connection may stay open without a request, the first one
  // included, before it is dropped unanswered; 0 keeps the library's 5 s.
  // Stopping the site waits for every such connection to end or time out.
  int IdleTimeoutS = 0;
};

// What the site recorded about the requests for one path.
struct RequestLog {
  int Count = 0;
  std::string LastTarget;  // path and query of the last request
  std::vector<std::pair<std::string, std::string>> LastHeaders;

  // The value of a header of the last request ("" when absent), any case.
  std::string Header(const std::string& name) const;
  // Text form served at /_log/<path>, and back.
  std::string Serialize() const;
  static RequestLog Parse(const std::string& text);
};

class UpdateSite {
 public:
  // Binds and starts serving on a thread of its own; nullptr with `error`
  // set when it cannot.
  static std::unique_ptr<UpdateSite> Start(const UpdateSiteOptions& opts, std::string* error);
  // Wakes every delayed answer and stops serving.
  ~UpdateSite();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS site), without a final "/".
  std::string BaseURL() const;
  RequestLog Requests(const std::string& path) const;

  struct Impl;

 private:
  explicit UpdateSite(std::unique_ptr<Impl> impl, int port);
  std::unique_ptr<Impl> impl_;
  int port_;
};

// Creates a test CA and a certificate for 127.0.0.1/localhost signed by it
// in `folder` with tests/support/make-test-certs.sh: ca.pem, server.pem,
// server.key. Only in the test program. False when openssl is missing or
// fails.
bool MakeTestCertificates(const std::string& folder, std::string* error);

}  // namespace kelvo::testutil
