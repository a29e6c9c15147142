#include <gtest/gtest.h>

#include <filesystem>

#include "folders/version_folders.h"
#include "fs/file.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// A link named like a version is no installed version: deleting or
// verifying through it would reach a folder the supervisor does not own.
TEST(VersionFolders, ALinkToAFolderIsNoVersion) {
  testutil::TempDir dir;
  ASSERT_TRUE(platform::MkdirAll(dir.Join("elsewhere"), 0755));
  ASSERT_TRUE(platform::MkdirAll(dir.Join("1.0.0"), 0755));
  std::filesystem::create_directory_symlink(dir.Join("elsewhere"), dir.Join("2.0.0"));
  EXPECT_EQ(versionFolders(dir.path()), std::vector<std::string>{"1.0.0"});
  EXPECT_FALSE(dirExists(dir.Join("2.0.0")));
  EXPECT_TRUE(dirExists(dir.Join("1.0.0")));
}

}  // namespace
}  // namespace kelvo::launcher
