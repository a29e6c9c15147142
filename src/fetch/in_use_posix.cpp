#include "fetch/in_use.h"

namespace kelvo::update {

// Open files never stop a rename or a deletion here.
Status checkNotInUse(const std::string&) { return Ok(); }

}  // namespace kelvo::update
