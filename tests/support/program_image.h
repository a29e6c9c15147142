#pragma once

#include <string>
#include <string_view>

namespace kelvo::testutil {

// The smallest bytes the release tool takes for a program of `platform`
// ("windows-amd64": a PE header for x86-64, "linux-arm64": an ELF header for
// AArch64, ...), followed by `payload`. They are not runnable.
std::string ProgramImage(std::string_view platform, std::string_view payload);

}  // namespace kelvo::testutil
