#include "fs/tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testutil::Exists;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;


// A small tree: two folders deep, with files at each level.
void MakeTree(const std::string& root) {
  ASSERT_TRUE(MkdirAll(JoinPath(root, "a", "b"), 0755));
  WriteFileOrFail(JoinPath(root, "top.txt"), "1");
  WriteFileOrFail(JoinPath(root, "a", "mid.txt"), "2");
  WriteFileOrFail(JoinPath(root, JoinPath("a", "b"), "low.txt"), "3");
}

TEST(RemoveTree, RemovesEverythingAndAMissingPathIsFine) {
  TempDir d;
  const std::string root = d.Join("root");
  MakeTree(root);
  ASSERT_TRUE(RemoveTree(root));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(RemoveTree(root));
  EXPECT_TRUE(RemoveAll(root));

  EXPECT_TRUE(RemoveAll("")) << "nothing, as before; never the working folder";
  const std::string sep(1, PathSeparator());
  for (const std::string& odd : {std::string("."), std::string(".."), root + sep + "..", root + sep + "."}) {
    EXPECT_FALSE(NamesAnEntry(odd)) << odd;
  }
  EXPECT_TRUE(NamesAnEntry(root));
  EXPECT_FALSE(Node::Open(".", NodeUse{}));

  WriteFileOrFail(d.Join("file"), "x");
  ASSERT_TRUE(RemoveAll(d.Join("file")));
  EXPECT_FALSE(Exists(d.Join("file")));
}

// A folder the walk has listed and then finds changed when it opens it:
// the handle decides, and what the name holds by then goes as itself.
TEST(RemoveTree, AFolderSwappedForAFileAfterTheListingIsRemovedAsAFile) {
  TempDir d;
  const std::string root = d.Join("root");
  MakeTree(root);
  const std::string kept = d.Join("kept");
  TreeHooks hooks{.Listed = [&](const std::string& folder) {
    if (folder != root) return;
    ASSERT_TRUE(RenameReplace(JoinPath(root, "a"), kept));
    WriteFileOrFail(JoinPath(root, "a"), "swapped");
  }};
  ASSERT_TRUE(RemoveTree(root, &hooks));
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(ReadFileOrFail(JoinPath(kept, "mid.txt")), "2");
}

// The decision behind the handle, where the file system cannot show a link
// (Wine keeps no reparse points): an entry shown as a link is never entered.
// Being a real folder with content here, it cannot go as an entry either,
// and the walk reports that.
TEST(RemoveTree, AnEntryShownAsALinkIsNeverEntered) {
  TempDir d;
  const std::string root = d.Join("root");
  MakeTree(root);
  const std::string link = JoinPath(root, "a");
  TreeHooks hooks{.ShowsLink = [&](const std::string& path) { return path == link; }};
  EXPECT_FALSE(RemoveTree(root, &hooks));
  EXPECT_EQ(ReadFileOrFail(JoinPath(link, "mid.txt")), "2");
  EXPECT_EQ(ReadFileOrFail(JoinPath(link, JoinPath("b", "low.txt"))), "3");
}

// A listed entry that is missing when the walk opens it is not taken for
// gone: whoever moved it may have put it where it survives. The walk stops
// with the entry's name and the folder stays.
TEST(RemoveTree, AnEntryListedAndThenMissingFailsTheWalkWithItsName) {
  TempDir d;
  const std::string root = d.Join("root");
  MakeTree(root);
  const std::string moved = d.Join("moved");
  TreeHooks hooks{.Listed = [&](const std::string& folder) {
    if (folder != JoinPath(root, "a")) return;
    ASSERT_TRUE(RenameReplace(JoinPath(folder, "mid.txt"), moved));
  }};
  auto r = RemoveTree(root, &hooks);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error())) << r.error().message();
  EXPECT_NE(r.error().message().find(JoinPath(JoinPath(root, "a"), "mid.txt")), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(Exists(JoinPath(root, "a")));
  EXPECT_EQ(ReadFileOrFail(moved), "2");
}

TEST(Node, ReportsKindsLinksAndNamesThroughTheHandle) {
  TempDir d;
  const std::string root = d.Join("root");
  MakeTree(root);
  auto n = Node::Open(root, NodeUse{});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->kind(), FileKind::kDirectory);
  auto names = n->Names();
  ASSERT_TRUE(names);
  std::vector<std::string> texts;
  for (const EntryName& name : *names) texts.push_back(name.text());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "top.txt"}));
  auto file = n->Child("top.txt", NodeUse{});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind(), FileKind::kRegular);
  EXPECT_EQ(file->links(), 1);
  EXPECT_EQ(file->path(), JoinPath(root, "top.txt"));
  auto missing = n->Child("nothing", NodeUse{});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error())) << missing.error().message();
  auto gone = Node::Open(d.Join("nothing"), NodeUse{});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotExist(gone.error())) << gone.error().message();
}

TEST(Node, CreatesAMissingFolderAndOpensAnExistingOne) {
  TempDir d;
  const NodeRights rights{.sddl = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", .mode = 0750};
  for (int round = 0; round < 2; ++round) {
    auto n = Node::Open(d.Join("made"), NodeUse{.rights = true, .create = &rights});
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->kind(), FileKind::kDirectory);
    auto child = n->Child("inner", NodeUse{.rights = true, .create = &rights});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->kind(), FileKind::kDirectory);
  }
  EXPECT_EQ(Lstat(d.Join("made/inner"))->kind, FileKind::kDirectory);
}

}  // namespace
}  // namespace kelvo::platform
