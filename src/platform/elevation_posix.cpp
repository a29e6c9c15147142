/*
 * Compares the effective user id with 0, which cannot fail.
 */
#include <unistd.h>

#include "platform/elevation.h"

namespace kelvo::platform {

Result<bool> IsElevated() { return ::geteuid() == 0; }

}  // namespace kelvo::platform
