#include "setup/install.h"

namespace kelvo::svc {

namespace {
const Error kNoServiceManager =
    Error::New("este sistema não tem gerenciador de serviços do Windows: instalação só no Windows");
}  // namespace

Status installSupported() { return Fail(kNoServiceManager); }

// Only a folder given by the caller: this system has no folder of Windows
// tools to fall back on.
Result<std::string> systemDir(const Hooks& hooks) {
  if (!hooks.SystemDir.empty()) return hooks.SystemDir;
  return Fail(kNoServiceManager);
}

}  // namespace kelvo::svc
