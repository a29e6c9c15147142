#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/file.h"
#include "fs/path.h"
#include "setup/data_tree.h"
#include "support/temp_dir.h"

// The same rules on the native stand-in with real symbolic links: POSIX has
// no ACLs here and no service account, so "the installation's" means owned
// by the user the process runs as, with the layout's modes, and below it no
// write for group and nothing for others.
namespace kelvo::svc {
namespace {

using platform::JoinPath;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

class TakeDataTreePosix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(target, 0755));
    WriteFileOrFail(JoinPath(target, "precious"), "keep me");
    ASSERT_EQ(::chmod(JoinPath(target, "precious").c_str(), 0666), 0);
    ASSERT_TRUE(platform::MkdirAll(p.Data, 0777));
    ASSERT_EQ(::chmod(p.Base.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(p.Data.c_str(), 0777), 0);
    WriteFileOrFail(JoinPath(p.Data, "file"), "x");
    ASSERT_EQ(::chmod(JoinPath(p.Data, "file").c_str(), 0666), 0);
  }

  TempDir d;
  const std::string target = d.Join("target");
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  std::string out;
  DataTreeOptions Options() {
    return DataTreeOptions{.out = [this](std::string_view s) { out += s; }};
  }
};

TEST_F(TakeDataTreePosix, ModesAndOwnerOfEveryEntry) {
  // A name that is not UTF-8 is taken like any other, by its own bytes.
  const std::string odd = JoinPath(p.Data, "a\xff" "b");
  WriteFileOrFail(odd, "x");
  ASSERT_EQ(::chmod(odd.c_str(), 0666), 0);
  ASSERT_TRUE(takeDataTree(p, Options()));
  EXPECT_EQ(ModeOf(odd), 0640);
  EXPECT_EQ(ModeOf(p.Base), 0750);
  EXPECT_EQ(ModeOf(p.Config), 0700);
  EXPECT_EQ(ModeOf(p.Logs), 0750);
  EXPECT_EQ(ModeOf(p.Data), 0750);
  EXPECT_EQ(ModeOf(p.Vesk), 0700);
  EXPECT_EQ(ModeOf(store::VersionsDir(p)), 0750);
  EXPECT_EQ(ModeOf(JoinPath(p.Data, "file")), 0640);
  struct stat st {};
  ASSERT_EQ(::lstat(JoinPath(p.Data, "file").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(TakeDataTreePosix, ALinkedLayoutFolderIsRefusedAndItsTargetUntouched) {
  ASSERT_EQ(::symlink(target.c_str(), store::VersionsDir(p).c_str()), 0);
  auto r = takeDataTree(p, Options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(store::ErrLinkedFolder)) << r.error().message();
  EXPECT_EQ(ModeOf(JoinPath(target, "precious")), 0666);
  EXPECT_EQ(ModeOf(p.Base), 0777) << "refused before anything changed";
  EXPECT_FALSE(platform::Lstat(JoinPath(target, ".launcher.lock")).has_value());
}

TEST_F(TakeDataTreePosix, ALinkedBaseIsRefused) {
  const store::Paths linked = store::PathsAt(d.Join("linked"));
  ASSERT_EQ(::symlink(target.c_str(), linked.Base.c_str()), 0);
  auto r = takeDataTree(linked, Options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(store::ErrLinkedFolder));
  EXPECT_FALSE(platform::Lstat(JoinPath(target, "config")).has_value());
}

TEST_F(TakeDataTreePosix, LinksBelowAreRemovedAsLinksAndTheirTargetsKeepTheirRights) {
  const std::string dirLink = JoinPath(p.Data, "dir-link"), fileLink = JoinPath(p.Data, "file-link");
  ASSERT_EQ(::symlink(target.c_str(), dirLink.c_str()), 0);
  ASSERT_EQ(::symlink(JoinPath(target, "precious").c_str(), fileLink.c_str()), 0);
  ASSERT_TRUE(takeDataTree(p, Options()));
  EXPECT_FALSE(platform::Lstat(dirLink).has_value());
  EXPECT_FALSE(platform::Lstat(fileLink).has_value());
  EXPECT_EQ(ReadFileOrFail(JoinPath(target, "precious")), "keep me");
  EXPECT_EQ(ModeOf(JoinPath(target, "precious")), 0666);
  EXPECT_EQ(ModeOf(target), 0755);
  EXPECT_NE(out.find("Removido " + dirLink + " (links não ficam na pasta de dados).\n"), std::string::npos) << out;
}

// The walk has listed Data; before it opens the folder it found there, the
// folder is swapped for a link to the target. The link is removed, the
// target keeps its rights.
TEST_F(TakeDataTreePosix, AFolderSwappedForALinkDuringTheWalkIsRemovedAsALink) {
  const std::string sub = JoinPath(p.Data, "sub");
  ASSERT_TRUE(platform::MkdirAll(sub, 0777));
  const platform::TreeHooks hooks{.Listed = [&](const std::string& folder) {
    if (folder != p.Data) return;
    ASSERT_EQ(::rename(sub.c_str(), d.Join("moved").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), sub.c_str()), 0);
  }};
  DataTreeOptions o = Options();
  o.tree = &hooks;
  ASSERT_TRUE(takeDataTree(p, o));
  EXPECT_FALSE(platform::Lstat(sub).has_value());
  EXPECT_EQ(ModeOf(target), 0755);
  EXPECT_EQ(ModeOf(JoinPath(target, "precious")), 0666);
}

}  // namespace
}  // namespace kelvo::svc
