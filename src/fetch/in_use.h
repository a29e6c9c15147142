#pragma once

#include <string>

#include "base/error.h"

namespace kelvo::update {

// Fails when a file directly inside `folder` is held open by a process in a
// way that forbids deleting it (a running gateway's executable on Windows).
// A version folder in use is never replaced: Windows would let parts of it go
// and keep others. On POSIX, where open files do not block deletion, it
// always succeeds.
Status checkNotInUse(const std::string& folder);

}  // namespace kelvo::update
