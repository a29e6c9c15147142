#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelvo::fakegw {

// Reads standard input until end of file, discarding what arrives.
void DrainStdin();

// A TCP listener on a loopback address that accepts and drops connections on
// a thread of its own for the rest of the process.
// `host` is "127.0.0.1" or "::1"; port 0 picks a free port. Returns the port.
Result<uint16_t> ServeLoopback(const std::string& host, uint16_t port);

// This program's own path, as the system sees it ("" when it cannot tell),
// and its process id: they let a test tell which folder each start came from
// and find the process later.
std::string ExecutablePath();
int64_t ProcessID();

}  // namespace kelvo::fakegw
