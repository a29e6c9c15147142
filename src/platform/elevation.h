#pragma once

#include "base/error.h"

namespace kelvo::platform {

// Whether this process runs with administrator rights: on Windows the
// process token's elevation, elsewhere an effective user id of 0. An error
// means the question could not be asked; callers choose which way to lean.
Result<bool> IsElevated();

}  // namespace kelvo::platform
