#include "svc/service_install_fixture.h"

namespace kelvo::testutil {

std::string LauncherExe() {
  std::string path = "Z:" KELVO_BIN_DIR "/kelvo-gateway-launcher.exe";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace kelvo::testutil
