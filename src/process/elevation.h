#pragma once

#include <string>

#include "base/error.h"

namespace kelvo::platform {

// Whether this process runs with administrator rights: on Windows the
// process token's elevation, elsewhere an effective user id of 0. An error
// means the question could not be asked; callers choose which way to lean.
Result<bool> IsElevated();

// Asks the Windows shell to start `executable` with administrator rights
// (the "runas" verb, which shows the elevation prompt when needed), with
// `parameters` as its one parameter string, the system folder as its
// working folder and a normal window of its own. Returns as soon as the
// program has started, without waiting for it; a refused prompt is an
// error. Systems without that shell always give an error.
Status StartElevated(const std::string& executable, const std::string& parameters);

}  // namespace kelvo::platform
