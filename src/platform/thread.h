#pragma once

#include <functional>

#include "base/error.h"

namespace kelvo::platform {

// Runs `work` on a thread of its own that nobody joins: the thread owns what
// `work` captures and ends once `work` returns. Use it instead of
// std::thread(...).detach(). With MinGW's pthreads a detached pthread hands
// its record back for reuse while it ends, and a std::thread started at that
// moment anywhere in the process may then never run its work, or run it
// with a null argument and crash; on Windows this thread is therefore not a
// pthread.
Status StartDetachedThread(std::function<void()> work);

}  // namespace kelvo::platform
