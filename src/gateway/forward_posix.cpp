#include "folders/version_folders.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "setup/install_paths.h"

namespace kelvo::launcher {

// No service account writes the stand-in's tree, which belongs to whoever
// runs the launcher: without the fixed folder, root verifies the version
// folder and runs it in place.
Result<std::string> defaultPrivateRoot() {
  const std::string dir = svc::InstallDir();
  if (!dirExists(dir)) return std::string();
  return platform::JoinPath(dir, "cli");
}

}  // namespace kelvo::launcher
