/*
 * The choice is kept apart from the reading of its inputs; a known folder that is present but
 * empty counts as missing.
 */
#include "platform/known_folder.h"

#include "platform/env.h"

namespace kelvo::platform {

std::string ProgramDataFrom(const std::optional<std::string>& known, const std::optional<std::string>& env) {
  if (known && !known->empty()) return *known;
  if (env && !env->empty()) return *env;
  return "C:\\ProgramData";
}

std::string ProgramDataFolder() { return ProgramDataFrom(KnownProgramData(), GetEnv("ProgramData")); }

}  // namespace kelvo::platform
