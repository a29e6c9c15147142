#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvo::release {

// Checks that `path` is a program of `platform`: a PE image for "windows-*",
// an ELF image for "linux-*", for the platform's processor when it is one
// known here (amd64, arm64, 386). Other systems are not checked. A Linux
// program shipped as kelvo-gateway.exe would be installed everywhere and
// fail to start on every machine.
Status CheckProgram(const std::string& path, std::string_view platform);

// The same check on the first bytes of a file (at least 4 KiB when the file
// is that long); `path` only names the file in errors.
Status CheckProgramBytes(std::string_view head, const std::string& path, std::string_view platform);

}  // namespace kelvo::release
