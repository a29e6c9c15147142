/*
 * Answers for Windows, where paths are joined with a backslash.
 */
#include "fs/path.h"

namespace kelvo::platform {

char PathSeparator() { return '\\'; }
bool WindowsPaths() { return true; }

}  // namespace kelvo::platform
