/*
 * Binary mode on stdout and stderr stops the C runtime from translating line ends.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "support/test_output.h"

namespace kelvo::testutil {

void UnixLineEndsOnStandardStreams() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kelvo::testutil
