#pragma once

#include <functional>

#include "base/error.h"

namespace kelvo::platform {

// Runs `fn` on a thread of its own that nobody joins: it ends when `fn`
// returns and owns whatever `fn` captures. Use it instead of detaching a
// std::thread: MinGW's pthreads can lose a thread detached before it has
// begun to run (it then never runs, or runs without its work and crashes),
// and a detach can fail with "No such process" for one that already ended.
Status StartDetached(std::function<void()> fn);

}  // namespace kelvo::platform
