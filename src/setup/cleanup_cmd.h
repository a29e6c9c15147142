#pragma once

#include <string>

#include "base/error.h"

namespace kelvo::svc {

// The cmd.exe command line that deletes `launcher` once it is free (up to
// 300 passes about 2 s apart, waiting with ping.exe from `systemDir`) and
// then removes `installDir` if it is empty. Paths are quoted as they are; a
// path that cmd.exe would expand or that would break the quoting (%, !, ",
// wildcards, control characters) is refused with an error naming it.
Result<std::string> uninstallCleanupCmdLine(const std::string& launcher, const std::string& installDir,
                                            const std::string& systemDir);

}  // namespace kelvo::svc
