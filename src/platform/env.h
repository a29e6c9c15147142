#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::platform {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets (or, with nullopt, removes) a variable of this process.
void SetEnv(const std::string& name, const std::optional<std::string>& value);
// The whole environment as NAME=value entries.
std::vector<std::string> Environ();

}  // namespace kelvo::platform
