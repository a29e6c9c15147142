#include <gtest/gtest.h>

#include "platform/console.h"

int main(int argc, char** argv) {
  kelvo::platform::PrepareConsole();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
