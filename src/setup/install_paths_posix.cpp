#include "fs/path.h"
#include "setup/install_paths.h"

namespace kelvo::svc {

// A stand-in so that the portable code has a folder to ask about; the
// native build installs nothing there.
std::string InstallDir() { return "/opt/kelvo-gateway"; }

std::string LauncherPath() { return platform::JoinPath(InstallDir(), "kelvo-gateway-launcher"); }

}  // namespace kelvo::svc
