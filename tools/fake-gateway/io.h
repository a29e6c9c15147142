#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelvo::fakegw {

// Reads standard input until end of file, discarding what arrives.
void DrainStdin();

// This program's own path, as the system sees it ("" when it cannot tell),
// and its process id: they let a test tell which folder each start came from
// and find the process later.
std::string ExecutablePath();
int64_t ProcessID();

}  // namespace kelvo::fakegw
