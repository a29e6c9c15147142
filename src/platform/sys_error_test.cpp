/*
 * Checks that common failures carry Portuguese text and still answer the condition functions after
 * being wrapped. One test builds errors from std::errc values, the other provokes a real one by
 * opening a missing file.
 */
#include "platform/sys_error.h"

#include <gtest/gtest.h>

#include <system_error>

#include "base/format.h"
#include "fs/file.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

// The words users read for the failures they meet most, and the conditions
// code tests for, whatever language the system speaks.
TEST(SysError, CommonCodesReadInPortuguese) {
  struct Case {
    std::errc code;
    std::string text;
    bool (*condition)(const Error&);
  };
  const Case cases[] = {
      {std::errc::no_such_file_or_directory, "arquivo ou pasta não encontrado", IsNotExist},
      {std::errc::permission_denied, "permissão negada", IsPermission},
      {std::errc::file_exists, "o arquivo já existe", IsExist},
      {std::errc::no_space_on_device, "não há espaço livre no disco", IsDiskFull},
      {std::errc::directory_not_empty, "a pasta não está vazia", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The outer message stands for a caller's context; the system error becomes its first cause,
    // which the next check reads.
    const Error e = Errorf("%s: %w", "x.tmp", SysError("escrever x.tmp", std::make_error_code(c.code)));
    EXPECT_EQ(e.causes().at(0).message(), "escrever x.tmp: " + c.text);
    if (c.condition != nullptr) {
      EXPECT_TRUE(c.condition(e)) << "found through the wrapping";
    }
    // Run for each case, so the codes other than no_space_on_device also prove that IsDiskFull
    // does not match too much.
    EXPECT_EQ(IsDiskFull(e), c.code == std::errc::no_space_on_device);
  }
}

TEST(SysError, ARealFailureReadsInPortuguese) {
  testutil::TempDir dir;
  Result<File> f = File::Open(dir.Join("nada"), OpenMode::kRead);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(IsNotExist(f.error()));
  // Only the ending is compared because the wording differs by system: "arquivo ou pasta não
  // encontrado" from errno, "arquivo não encontrado" from Windows.
  EXPECT_TRUE(f.error().message().ends_with(" não encontrado")) << f.error().message();
}

}  // namespace
}  // namespace kelvo::platform
