#include "setup/cleanup_cmd.h"

#include "base/format.h"
#include "fs/path.h"

namespace kelvo::svc {
namespace {

// cmd.exe expands %name% (and %i, the loop's own variable) even between
// double quotes, and !name! when delayed expansion is on, which the user's
// own registry can turn on; a double quote or a line break would end the
// quoting, and del expands wildcards. A path holding any of these could make
// the elevated clean-up delete or run something else, so it is refused.
Status CheckCmdSafe(const std::string& path) {
  for (const char c : path) {
    const bool control = static_cast<unsigned char>(c) < 0x20;
    if (control || c == '%' || c == '!' || c == '"' || c == '*' || c == '?') {
      return Fail(Errorf("o caminho %q tem o caractere %q, que o cmd.exe interpretaria; a limpeza não foi iniciada",
                         path, std::string(1, c)));
    }
  }
  return Ok();
}

}  // namespace

Result<std::string> uninstallCleanupCmdLine(const std::string& launcher, const std::string& installDir,
                                            const std::string& systemDir) {
  const std::string ping = platform::JoinPath(systemDir, "ping.exe");
  for (const std::string* path : {&launcher, &installDir, &ping}) {
    if (auto r = CheckCmdSafe(*path); !r) return Fail(r.error());
  }
  const std::string l = "\"" + launcher + "\"";
  // ping is named by its full path: a bare name would be searched for in the
  // clean-up's working folder and PATH first.
  const std::string loop = "for /l %i in (1,1,300) do @(del /f /q " + l + " >nul 2>&1 & if not exist " + l +
                           " (rmdir \"" + installDir + "\" >nul 2>&1 & exit) & \"" + ping +
                           "\" -n 3 127.0.0.1 >nul)";
  return "cmd.exe /d /s /c \"" + loop + "\"";
}

}  // namespace kelvo::svc
