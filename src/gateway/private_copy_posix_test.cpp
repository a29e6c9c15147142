/*
 * Checks that a symbolic link is refused as a private folder even when it leads to a real one,
 * because the path itself is examined and not its target.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/file.h"
#include "gateway/private_copy.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

TEST(EnsurePrivateDir, ALinkToAFolderIsNoFolder) {
  testutil::TempDir tmp;
  const std::string elsewhere = tmp.Join("alheia");
  ASSERT_TRUE(platform::MkdirAll(elsewhere, 0755));
  const std::string link = tmp.Join("cli");
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  Status st = ensurePrivateDir(link);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), link + " não é uma pasta");
}

}  // namespace
}  // namespace kelvo::launcher
