/*
 * Runs the cleanup on a versions folder that doesn't exist, then on one that mixes staging entries
 * with others that must survive, and compares the whole listing afterwards.
 */
#include "folders/staging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/file.h"
#include "fs/path.h"
#include "support/temp_dir.h"

namespace kelvo::update {
namespace {

using testutil::TempDir;
using testutil::WriteFileOrFail;

TEST(CleanupDownloads, RemovesOnlyStagingFolders) {
  TempDir dir;
  const std::string versions = dir.Join("versions");
  EXPECT_TRUE(CleanupDownloads(versions).has_value()) << "a missing versions folder is fine";

  // A subfolder with a file in it shows that removal is recursive.
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(versions, ".download-1.2.3/sub"), 0755));
  WriteFileOrFail(platform::JoinPath(versions, ".download-1.2.3/sub/kelvo-gateway.tmp"), "partial");
  WriteFileOrFail(platform::JoinPath(versions, ".download-odd"), "a file, not a folder");
  // An old version folder set aside by a replacement that was interrupted.
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(versions, ".download-1.2.3~antiga"), 0755));
  WriteFileOrFail(platform::JoinPath(versions, ".download-1.2.3~antiga/kelvo-gateway"), "old");
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(versions, "1.2.3"), 0755));
  // Lacks the leading dot, so a looser match on the word alone would delete it.
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(versions, "download-1.0.0"), 0755));
  WriteFileOrFail(platform::JoinPath(versions, "state.json"), "{}");
  // Starts with a dot like the staging entries, but the prefix has to match in full.
  WriteFileOrFail(platform::JoinPath(versions, ".launcher.lock"), "");

  ASSERT_TRUE(CleanupDownloads(versions).has_value());
  EXPECT_EQ(testutil::ListDir(versions),
            (std::vector<std::string>{".launcher.lock", "1.2.3", "download-1.0.0", "state.json"}));
}

}  // namespace
}  // namespace kelvo::update
