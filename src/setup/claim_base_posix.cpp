#include <unistd.h>

#include <string>

#include "setup/claim_base.h"

namespace kelvo::svc {

// The stand-in of SYSTEM and Administrators is root.
std::vector<std::string> TrustedOwners() { return {"0", std::to_string(::geteuid())}; }

}  // namespace kelvo::svc
