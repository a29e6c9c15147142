/*
 * Answers for POSIX, where '/' alone separates path elements.
 */
#include "fs/path.h"

namespace kelvo::platform {

char PathSeparator() { return '/'; }
bool WindowsPaths() { return false; }

}  // namespace kelvo::platform
