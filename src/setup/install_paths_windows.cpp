/*
 * Builds both paths from ProgramFiles anew on each call.
 */
#include "fs/path.h"
#include "platform/env.h"
#include "setup/install_paths.h"

namespace kelvo::svc {

std::string InstallDir() {
  std::string root = platform::GetEnv("ProgramFiles").value_or("");
  // GetEnv's missing value became "" above, so this one test covers unset too.
  if (root.empty()) root = "C:\\Program Files";
  return platform::JoinPath(root, "KelvoGateway");
}

std::string LauncherPath() { return platform::JoinPath(InstallDir(), "kelvo-gateway-launcher.exe"); }

}  // namespace kelvo::svc
