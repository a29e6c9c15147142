/*
 * Derives the install folder and the launcher's path in it from the ProgramFiles variable, falling
 * back to a fixed root when that is unset or empty.
 */
#include "platform/env.h"
#include "platform/path.h"
#include "svc/install_paths.h"

namespace kelvo::svc {

std::string InstallDir() {
  std::string root = platform::GetEnv("ProgramFiles").value_or("");
  if (root.empty()) root = "C:\\Program Files";
  return platform::JoinPath(root, "KelvoGateway");
}

std::string LauncherPath() { return platform::JoinPath(InstallDir(), "kelvo-gateway-launcher.exe"); }

}  // namespace kelvo::svc
