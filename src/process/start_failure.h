#pragma once

#include <string>

#include "base/error.h"
#include "process/process.h"

namespace kelvo::platform {

// The error of a program that `options` could not start, for the user. A
// program file that is there but that the system answers "not found" (a
// script whose interpreter or a program whose loader is missing) or
// "permission denied" for reads "o arquivo <program> existe mas não pode
// ser executado: <why>", wrapping `cause`; any other failure is `cause`.
Error StartFailure(const SpawnOptions& options, const Error& cause);

}  // namespace kelvo::platform
