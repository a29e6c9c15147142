#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/atomic_file.h"
#include "store/paths.h"
#include "support/temp_dir.h"

namespace kelvo::store {
namespace {

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(EnsureDirsPosix, FolderModes) {
  testutil::TempDir tmp;
  const mode_t old = ::umask(022);
  const Paths p = PathsAt(tmp.Join("base"));
  const auto st = EnsureDirs(p);
  ::umask(old);
  ASSERT_TRUE(st);
  EXPECT_EQ(ModeOf(p.Base), 0750);
  EXPECT_EQ(ModeOf(p.Config), 0700);
  EXPECT_EQ(ModeOf(p.Logs), 0750);
  EXPECT_EQ(ModeOf(p.Data), 0750);
  EXPECT_EQ(ModeOf(p.Vesk), 0700);
}

TEST(WriteFileAtomicPosix, FileKeepsOwnerOnlyPermissions) {
  testutil::TempDir tmp;
  const std::string target = tmp.Join("state.json");
  ASSERT_TRUE(WriteFileAtomic(target, "{}"));
  EXPECT_EQ(ModeOf(target), 0600);
}

}  // namespace
}  // namespace kelvo::store
