#include "process/start_failure.h"

#include "base/format.h"
#include "fs/file.h"
#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

bool isKind(const std::string& path, FileKind kind) {
  Result<FileInfo> info = Lstat(path);
  return info && info->kind == kind;
}

}  // namespace

Error StartFailure(const SpawnOptions& options, const Error& cause) {
  const bool missing = IsNotExist(cause);
  if (!missing && !IsPermission(cause)) return cause;
  // The same codes come from a working folder that is gone; that one keeps
  // its own words.
  if (!options.Dir.empty() && !isKind(options.Dir, FileKind::kDirectory)) return cause;
  if (options.ProgramFile == nullptr && !isKind(options.Program, FileKind::kRegular)) return cause;
  const char* why = missing ? "o sistema não encontrou o que ele precisa para rodar (o interpretador, o carregador "
                              "ou uma biblioteca dele)"
                            : "sem permissão de execução";
  return Error::Wrap(Sprintf("o arquivo %s existe mas não pode ser executado: %s", options.Program, why), {cause});
}

}  // namespace kelvo::platform
