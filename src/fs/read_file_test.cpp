/*
 * Checks the size limit at its boundary and the failure on a missing file.
 */
#include <gtest/gtest.h>

#include <string>

#include "fs/file.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testutil::WriteFileOrFail;

TEST(ReadFileLimited, TheLimitIsInclusive) {
  testutil::TempDir tmp;
  const std::string path = tmp.Join("release.json");
  WriteFileOrFail(path, std::string(100, 'a'));
  Result<std::string> at = ReadFileLimited(path, 100);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(at->size(), 100u);
  // The read stops at 100 bytes, one past the limit, and the message carries only the base name,
  // not the temporary folder.
  Result<std::string> over = ReadFileLimited(path, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "release.json grande demais");
  EXPECT_FALSE(ReadFileLimited(tmp.Join("nada"), 10));
}

}  // namespace
}  // namespace kelvo::platform
