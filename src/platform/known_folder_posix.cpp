#include "platform/known_folder.h"

namespace kelvo::platform {

// POSIX has no known folders: the stand-in keeps to the variable.
std::optional<std::string> KnownProgramData() { return std::nullopt; }

}  // namespace kelvo::platform
