#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/url.h"

namespace kelvo::update {

// One GET hop. Redirects are never followed: the caller sees the 3xx status
// and its Location header and decides.
struct HttpRequest {
  URL Address;
  // Header lines in order; a later line with the same name (any case)
  // replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> Headers;
  // How many body bytes to read for a status; the rest is not read and the
  // connection is dropped. Unset means the whole body.
  std::function<int64_t(int status)> BodyLimit;
  // Given, in order, every piece of the body as it is kept, with the
  // response's status: together the pieces are exactly Body. Lets a caller
  // work on a large body while it arrives; never called once Get returned.
  std::function<void(int status, std::string_view piece)> OnBody;
  // The pieces go to OnBody only and Body stays empty (BodySize still
  // counts them), so a large body is never held whole in memory.
  bool DiscardBody = false;
};

struct HttpResponse {
  int Status = 0;
  std::string Location;  // the raw "Location" header, "" when absent
  std::string Body;      // at most BodyLimit(Status) bytes
  int64_t BodySize = 0;  // bytes of the body read, kept or not
  // A transport failure after the headers arrived (connection lost, body
  // shorter than declared, time-out, cancellation). Body then holds what
  // arrived before it.
  std::optional<Error> BodyError;
};

// Settings of a transport. The product uses the defaults.
struct HttpTransportOptions {
  // Time allowed from the start of a request until its response headers
  // have arrived (connecting and TLS included).
  std::chrono::nanoseconds ResponseHeaderTimeout = std::chrono::seconds(60);
  // PEM file whose certificates are trusted instead of the system's roots.
  // Only tests set it, to reach a loopback server with a test CA;
  // certificate checking itself is never turned off. The WinHTTP transport
  // cannot honour it and fails every request while it is set.
  std::string CAFile;
};

// Performs HTTP GET requests over the platform's HTTP stack. Safe to use
// from several threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends the request and reads the response as HttpRequest describes. A
  // failure before the response headers (name resolution, connection, TLS,
  // time-out, cancellation by `ctx`) is an error; the context's end is
  // wrapped so callers can tell it with Is(ErrCanceled/ErrDeadlineExceeded).
  virtual Result<HttpResponse> Get(const Context& ctx, const HttpRequest& req) = 0;
};

// The request's headers in the caller's order, a later header of the same
// name (compared without regard to ASCII case) replacing an earlier one.
std::vector<std::pair<std::string, std::string>> MergedHeaders(const HttpRequest& req);

// Prepares the platform's HTTP stack for the whole process. The program calls
// it once from its main thread before any other thread starts: libcurl's
// global set-up is not thread-safe, and the TLS library it brings up must
// not be first touched (and so torn down) by a thread that ends while the
// process exits. Transports call it too, for programs that never did.
void InitHttpStack();

// The platform's transport: libcurl natively, WinHTTP on Windows (with the
// system's proxy settings).
std::shared_ptr<HttpTransport> NewHttpTransport(HttpTransportOptions options = {});

}  // namespace kelvo::update
