#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/path.h"
#include "fs/tree.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testutil::Exists;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;


// A folder outside the tree that a link may point to.
std::string Target(const TempDir& d) {
  const std::string target = d.Join("target");
  EXPECT_TRUE(MkdirAll(target, 0755));
  WriteFileOrFail(JoinPath(target, "precious"), "keep me");
  return target;
}

TEST(RemoveTreePosix, ALinkInTheTreeIsRemovedAsALink) {
  TempDir d;
  const std::string target = Target(d);
  const std::string root = d.Join("root");
  ASSERT_TRUE(MkdirAll(JoinPath(root, "sub"), 0755));
  ASSERT_EQ(::symlink(target.c_str(), JoinPath(root, "sub/link").c_str()), 0);
  ASSERT_EQ(::symlink(JoinPath(target, "precious").c_str(), JoinPath(root, "file-link").c_str()), 0);
  ASSERT_TRUE(RemoveTree(root));
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(ReadFileOrFail(JoinPath(target, "precious")), "keep me");
}

// The walk has listed a folder as a folder; before it opens it, the folder
// is moved away and a link to the target takes its name. The link goes as
// a link, the target and the moved folder keep everything.
TEST(RemoveTreePosix, ALinkPlantedDuringTheWalkIsRemovedAsALinkAndItsTargetSurvives) {
  TempDir d;
  const std::string target = Target(d);
  const std::string root = d.Join("root");
  const std::string sub = JoinPath(root, "sub");
  ASSERT_TRUE(MkdirAll(sub, 0755));
  WriteFileOrFail(JoinPath(sub, "gateway.exe"), "gw");
  const std::string moved = d.Join("moved");
  int planted = 0;
  TreeHooks hooks{.Listed = [&](const std::string& folder) {
    if (folder != root) return;
    ASSERT_EQ(::rename(sub.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), sub.c_str()), 0);
    ++planted;
  }};
  ASSERT_TRUE(RemoveTree(root, &hooks));
  EXPECT_EQ(planted, 1);
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(ReadFileOrFail(JoinPath(target, "precious")), "keep me");
  EXPECT_EQ(ReadFileOrFail(JoinPath(moved, "gateway.exe")), "gw");
}

TEST(RemoveTreePosix, ATopThatIsALinkIsRemovedItself) {
  TempDir d;
  const std::string target = Target(d);
  ASSERT_EQ(::symlink(target.c_str(), d.Join("versions").c_str()), 0);
  ASSERT_TRUE(RemoveAll(d.Join("versions")));
  EXPECT_FALSE(Exists(d.Join("versions")));
  EXPECT_EQ(ReadFileOrFail(JoinPath(target, "precious")), "keep me");
}

// Names are bytes here, UTF-8 or not: a folder and a file whose names are
// not UTF-8 are listed as they are, opened by those bytes and removed.
TEST(RemoveTreePosix, NamesThatAreNotUtf8AreOpenedAsListed) {
  TempDir d;
  const std::string root = d.Join("root");
  const std::string odd = "a\xff" "b", folder = "c\xc3(";
  ASSERT_TRUE(MkdirAll(JoinPath(root, folder), 0755));
  WriteFileOrFail(JoinPath(JoinPath(root, folder), odd), "x");
  auto dir = Node::Open(JoinPath(root, folder), NodeUse{});
  ASSERT_TRUE(dir) << dir.error().message();
  auto names = dir->Names();
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ(names->front().native(), odd);
  EXPECT_EQ(names->front().text(), odd);
  auto file = dir->Child(names->front(), NodeUse{});
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->kind(), FileKind::kRegular);
  ASSERT_TRUE(RemoveTree(root));
  EXPECT_FALSE(Exists(root));
}

TEST(NodePosix, ALinkIsReportedAndNotOpenedAndRightsGoOnTheHandle) {
  TempDir d;
  const std::string target = Target(d);
  ASSERT_EQ(::symlink(target.c_str(), d.Join("link").c_str()), 0);
  auto link = Node::Open(d.Join("link"), NodeUse{.rights = true});
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(link->kind(), FileKind::kLink);
  EXPECT_FALSE(link->SetRights(NodeRights{.mode = 0700}));

  ASSERT_EQ(::chmod(JoinPath(target, "precious").c_str(), 0666), 0);
  auto dir = Node::Open(target, NodeUse{.rights = true});
  ASSERT_TRUE(dir);
  auto file = dir->Child("precious", NodeUse{.rights = true});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->SetRights(NodeRights{}));
  struct stat st {};
  ASSERT_EQ(::stat(JoinPath(target, "precious").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "group write and every bit of others go";
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_TRUE(dir->SetRights(NodeRights{.mode = 0700}));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace kelvo::platform
