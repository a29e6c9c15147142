#pragma once

#include <functional>

#include "base/error.h"

namespace kelvo::platform {

// Runs `fn` on a thread of its own that nobody joins: it ends when `fn`
// returns and owns whatever `fn` captures. Use it instead of detaching a
// std::thread: MinGW's pthreads can lose a thread detached before it has
// begun to run (it then never runs, or runs without its work and crashes),
// and a detach can fail with "No such process" for one that already ended.
// On Windows a thread whose work ends once the process has begun to exit
// waits there for the end instead of ending itself, and the exit waits for
// the threads already ending: Wine may crash a process that ends while one of
// its threads is ending.
Status StartDetached(std::function<void()> fn);

}  // namespace kelvo::platform
