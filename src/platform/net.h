#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace kelvo::platform {

struct HostPort {
  std::string host;  // without brackets; may be empty
  uint16_t port = 0;
};

// Reads "host:port", or "[host]:port" for an IPv6 address. The port is a
// decimal number up to 65535; a host holding a colon must be bracketed.
Result<HostPort> SplitHostPort(std::string_view address);

// Opens a TCP connection to `address` (as SplitHostPort reads it; an empty
// host is this machine) and closes it at once. The host may be a literal
// address or a name; each address a name resolves to is tried in turn, all
// within the one `limit`. Resolving the name is not bounded by the limit,
// so callers pass names that resolve locally.
Status TryConnect(std::string_view address, Duration limit);

}  // namespace kelvo::platform
