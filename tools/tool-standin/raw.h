#pragma once

#include <string>

namespace kelvo::standin {

// The command line exactly as the system handed it over (Windows); empty
// where programs receive an argument vector only.
std::string RawCommandLine();

}  // namespace kelvo::standin
