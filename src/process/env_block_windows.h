#pragma once

#include <string>
#include <vector>

namespace kelvo::platform {

// A CreateProcessW environment block (CREATE_UNICODE_ENVIRONMENT) holding
// exactly these NAME=value entries.
std::wstring EnvironmentBlock(const std::vector<std::string>& env);

}  // namespace kelvo::platform
