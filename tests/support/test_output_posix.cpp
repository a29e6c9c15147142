#include "support/test_output.h"

namespace kelvo::testutil {

// The C library writes line ends unchanged here.
void UnixLineEndsOnStandardStreams() {}

}  // namespace kelvo::testutil
