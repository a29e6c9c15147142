/*
 * Reports elevation as a plain yes or no; errors count as no.
 */
#include "setup/install_paths.h"

#include "process/elevation.h"

namespace kelvo::svc {

bool IsAdmin() { return platform::IsElevated().value_or(false); }

}  // namespace kelvo::svc
