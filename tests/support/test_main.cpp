/*
 * Line ends are switched before GoogleTest starts, so its list of tests is covered too.
 */
#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/test_output.h"

int main(int argc, char** argv) {
  kelvo::platform::PrepareConsole();
  kelvo::testutil::UnixLineEndsOnStandardStreams();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
