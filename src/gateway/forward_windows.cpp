#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "platform/sys_error.h"
#include "setup/install_paths.h"

namespace kelvo::launcher {
namespace {

// The service's account may change the versions folder: without a folder
// that only administrators write, an elevated command line runs nothing.
Error noPrivateRoot(const std::string& dir, std::string_view what) {
  return Errorf(
      "a pasta de instalação %s %s, e como administrador o lançador só roda o gateway por uma cópia conferida "
      "dentro dela (a pasta versions pode ser alterada pela conta do serviço): instale o lançador "
      "(kelvo-gateway-launcher install) ou rode o comando num prompt sem administrador",
      dir, what);
}

}  // namespace

Result<std::string> defaultPrivateRoot() {
  const std::string dir = svc::InstallDir();
  Result<platform::FileInfo> info = platform::Lstat(dir);
  if (!info && platform::IsNotExist(info.error())) return Fail(noPrivateRoot(dir, "não existe"));
  if (!info) return Fail(info.error());
  if (info->kind != platform::FileKind::kDirectory) return Fail(noPrivateRoot(dir, "não é uma pasta"));
  return platform::JoinPath(dir, "cli");
}

}  // namespace kelvo::launcher
