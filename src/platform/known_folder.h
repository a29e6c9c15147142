#pragma once

#include <optional>
#include <string>

namespace kelvo::platform {

// The machine's ProgramData folder, the same for every process of the
// machine: on Windows the known folder FOLDERID_ProgramData, which the
// service sees too (Wine, for one, hands services another %ProgramData%).
// When the known folder cannot be read, and on POSIX, which has none,
// ProgramDataFrom decides from %ProgramData%.
std::string ProgramDataFolder();

// The rule of ProgramDataFolder with its inputs given: the known folder
// when there is one, else the variable's value when not empty, else
// "C:\ProgramData".
std::string ProgramDataFrom(const std::optional<std::string>& known, const std::optional<std::string>& env);

// The known folder; nullopt where the platform has none or it cannot be read.
std::optional<std::string> KnownProgramData();

}  // namespace kelvo::platform
