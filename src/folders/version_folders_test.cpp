/*
 * Checks versionFolders against a temporary folder of mixed entries and against a missing folder.
 */
#include "folders/version_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/file.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// Directory order is unspecified, so results are sorted before they are compared. The order is
// that of plain text: "1.10.0-rc.1" comes before "1.2.0" because '1' is less than '2'.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(VersionFolders, OnlyFoldersWithAVersionName) {
  testutil::TempDir dir;
  for (const char* folder : {"1.2.0", "1.10.0-rc.1", ".download-1.3.0", ".1.4.0", "notes", "v2.0.0"}) {
    ASSERT_TRUE(platform::MkdirAll(dir.Join(folder), 0755)) << folder;
  }
  testutil::WriteFileOrFail(dir.Join("2.0.0"), "a file named like a version");
  testutil::WriteFileOrFail(dir.Join("state.json"), "{}");
  EXPECT_EQ(Sorted(versionFolders(dir.path())), (std::vector<std::string>{"1.10.0-rc.1", "1.2.0"}));
}

TEST(VersionFolders, AMissingFolderHasNone) {
  testutil::TempDir dir;
  EXPECT_TRUE(versionFolders(dir.Join("missing")).empty());
}

}  // namespace
}  // namespace kelvo::launcher
