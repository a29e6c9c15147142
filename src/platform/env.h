#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets (or, with nullopt, removes) a variable of this process.
void SetEnv(const std::string& name, const std::optional<std::string>& value);
// The whole environment as NAME=value entries.
std::vector<std::string> Environ();
// True when two variable names name the same variable: byte for byte on
// POSIX, ignoring case on Windows.
bool SameEnvName(std::string_view a, std::string_view b);

}  // namespace kelvo::platform
