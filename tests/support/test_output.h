#pragma once

namespace kelvo::testutil {

// Makes the test program write "\n" as it is. The Windows C runtime turns it
// into "\r\n" on a pipe, and ctest, which reads the list of tests through a
// pipe, would take the "\r" as part of each test's name.
void UnixLineEndsOnStandardStreams();

}  // namespace kelvo::testutil
