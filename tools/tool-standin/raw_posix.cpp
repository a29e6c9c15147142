/*
 * Returns an empty string, which the log shows as an empty "raw".
 */
#include "raw.h"

namespace kelvo::standin {

std::string RawCommandLine() { return ""; }

}  // namespace kelvo::standin
