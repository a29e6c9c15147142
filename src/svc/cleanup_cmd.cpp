/*
 * Builds a cmd.exe line that tries up to 300 times, about two seconds apart, to delete the
 * launcher, and once it is gone removes the install folder if empty.
 */
#include "svc/uninstall.h"

namespace kelvo::svc {

std::string uninstallCleanupCmdLine(const std::string& launcher, const std::string& installDir) {
  const std::string l = "\"" + launcher + "\"";
  const std::string loop = "for /l %i in (1,1,300) do @(del /f /q " + l + " >nul 2>&1 & if not exist " + l +
                           " (rmdir \"" + installDir + "\" >nul 2>&1 & exit) & ping -n 3 127.0.0.1 >nul)";
  return "cmd.exe /d /s /c \"" + loop + "\"";
}

}  // namespace kelvo::svc
