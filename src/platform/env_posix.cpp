/*
 * Reads and changes the environment through the C library, handing out copies that later changes
 * to a variable do not touch.
 */
#include <cstdlib>

#include "platform/env.h"

extern char** environ;

namespace kelvo::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  // environ itself may be null, for instance after clearenv; otherwise the array ends with a null
  // pointer.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace kelvo::platform

namespace kelvo::platform {

bool SameEnvName(std::string_view a, std::string_view b) { return a == b; }

}  // namespace kelvo::platform
