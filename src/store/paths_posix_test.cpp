/*
 * Checks the permission bits that created folders and atomically written files end up with. The
 * umask belongs to the whole process, so the tests that change it put it back before asserting
 * anything.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "store/atomic_file.h"
#include "store/paths.h"
#include "support/temp_dir.h"

namespace kelvo::store {
namespace {

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask 07777 keeps the setuid, setgid and sticky bits as well, so a stray one fails the
  // comparison.
  return static_cast<int>(st.st_mode & 07777);
}

TEST(EnsureDirsPosix, FolderModes) {
  testutil::TempDir tmp;
  // This umask takes nothing from the modes asked for: 0750 & ~022 is still 0750, and 0700 stays
  // 0700.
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

// Rights asked for are the file's exactly, under any umask and over a file
// that had others; without them the file stays owner-only.
TEST(WriteFileAtomicPosix, RightsAskedForAreExactWhateverTheUmask) {
  testutil::TempDir tmp;
  const std::string target = tmp.Join("stable.json");
  struct Case {
    mode_t umask;
    std::optional<int> perm;
    int want;
  };
  // The cases share one target, so from the second on each write replaces a file that already has
  // rights; the third must go from 0644 back to 0600. In the first, creating with 0644 under umask
  // 077 would alone give 0600, so the mode has to be set explicitly.
  const Case cases[] = {{077, 0644, 0644}, {027, 0644, 0644}, {0, std::nullopt, 0600}, {077, 0640, 0640}};
  for (const Case& c : cases) {
    const mode_t old = ::umask(c.umask);
    const Status st = WriteFileAtomic(target, "{}", c.perm);
    ::umask(old);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(ModeOf(target), c.want) << std::oct << c.umask;
  }
  EXPECT_EQ(testutil::ListDir(tmp.path()), std::vector<std::string>{"stable.json"}) << "no temporary file left";
}

}  // namespace
}  // namespace kelvo::store
