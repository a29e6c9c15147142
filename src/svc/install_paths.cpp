/*
 * Tells whether the process is elevated, taking a failed query as no.
 */
#include "svc/install_paths.h"

#include "platform/elevation.h"

namespace kelvo::svc {

bool IsAdmin() { return platform::IsElevated().value_or(false); }

}  // namespace kelvo::svc
