#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/known_folder.h"
#include "support/scoped_env.h"

namespace kelvo::platform {
namespace {

// Wine hands services C:\users\Public as %ProgramData%, and a user can set
// the variable to anything in a console: neither moves the machine's
// folder, which the service and every command read from the known folder.
TEST(KnownProgramData, IsReadAndNoVariableMovesIt) {
  const std::optional<std::string> known = KnownProgramData();
  ASSERT_TRUE(known.has_value());
  ASSERT_FALSE(known->empty());
  for (const char* value : {"C:\\users\\Public", "D:\\Outra", ""}) {
    const testutil::ScopedEnv pd("ProgramData", std::string(value));
    EXPECT_EQ(KnownProgramData(), known) << value;
    EXPECT_EQ(ProgramDataFolder(), *known) << value;
  }
}

}  // namespace
}  // namespace kelvo::platform
