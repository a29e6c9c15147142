/*
 * Runs Node and RemoveTreeAt on real entries in a temporary folder of each test's own. A test
 * opens a folder by path, reaches the entries below it through that node, and then looks at the
 * disk by path to confirm what the handles did. Collisions are checked with IsExist, so that
 * another error does not pass for one.
 */
#include <gtest/gtest.h>

#include "fs/path.h"
#include "fs/tree.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

// What the installation does with held folders: a folder made new by the
// opening itself, an entry moved between two folders' handles, a subtree
// removed from its folder's handle, and the owner read from a handle.
namespace kelvo::platform {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// The SDDL makes Administrators the owner and gives them and SYSTEM full access, inherited below;
// POSIX uses the mode instead, for the owner only.
const NodeRights kRights{.sddl = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", .mode = 0700};

TEST(NodeFresh, MakesTheFolderOrFailsWhereAnEntryIsAlready) {
  TempDir d;
  auto top = Node::Open(d.path(), NodeUse{});
  ASSERT_TRUE(top) << top.error().message();
  auto made = top->Child("novo", NodeUse{.create = &kRights, .fresh = true});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->kind(), FileKind::kDirectory);
  EXPECT_EQ(made->path(), d.Join("novo"));

  ASSERT_TRUE(MkdirAll(d.Join("pasta"), 0755));
  WriteFileOrFail(d.Join("arquivo"), "x");
  // A folder this test made, an older one and a file: with fresh, whatever holds the name is a
  // collision.
  for (const char* taken : {"novo", "pasta", "arquivo"}) {
    auto again = top->Child(taken, NodeUse{.create = &kRights, .fresh = true});
    ASSERT_FALSE(again) << taken;
    EXPECT_TRUE(IsExist(again.error())) << again.error().message();
  }
  EXPECT_TRUE(top->Child("pasta", NodeUse{.create = &kRights})) << "without fresh, an existing folder is opened";
  EXPECT_EQ(ReadFileOrFail(d.Join("arquivo")), "x");
}

TEST(NodeMoveTo, MovesBetweenFoldersAndNeverReplaces) {
  TempDir d;
  ASSERT_TRUE(MkdirAll(JoinPath(d.Join("de"), "1.0.0"), 0755));
  WriteFileOrFail(JoinPath(d.Join("de"), JoinPath("1.0.0", "gw.exe")), "gw");
  ASSERT_TRUE(MkdirAll(JoinPath(d.Join("para"), "ocupado"), 0755));
  auto from = Node::Open(d.Join("de"), NodeUse{});
  auto to = Node::Open(d.Join("para"), NodeUse{});
  ASSERT_TRUE(from && to);
  // MoveTo needs the entry opened with remove.
  auto moving = from->Child("1.0.0", NodeUse{.remove = true});
  ASSERT_TRUE(moving) << moving.error().message();

  // An empty folder is the telling case: a plain POSIX rename would replace it without an error.
  auto refused = moving->MoveTo(*to, "ocupado");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsExist(refused.error())) << refused.error().message();
  EXPECT_EQ(ListDir(JoinPath(d.Join("para"), "ocupado")), std::vector<std::string>{}) << "not replaced";

  // The refused move left the node's parent and name as they were, so the same node can try again.
  ASSERT_TRUE(moving->MoveTo(*to, "1.0.0"));
  EXPECT_EQ(moving->path(), JoinPath(d.Join("para"), "1.0.0"));
  EXPECT_EQ(ListDir(d.Join("de")), std::vector<std::string>{});
  EXPECT_EQ(ReadFileOrFail(JoinPath(d.Join("para"), JoinPath("1.0.0", "gw.exe"))), "gw");
  // Renamed again beside itself: the node follows its entry.
  ASSERT_TRUE(moving->MoveTo(*to, "1.0.0.velha"));
  EXPECT_EQ(ListDir(d.Join("para")), (std::vector<std::string>{"1.0.0.velha", "ocupado"}));
}

TEST(RemoveTreeAt, RemovesOneEntryOfTheFolderWithWhatItHolds) {
  TempDir d;
  ASSERT_TRUE(MkdirAll(JoinPath(d.Join("base"), JoinPath("versions", "1.0.0")), 0755));
  WriteFileOrFail(JoinPath(d.Join("base"), JoinPath("versions", JoinPath("1.0.0", "gw.exe"))), "gw");
  WriteFileOrFail(JoinPath(d.Join("base"), "fica.txt"), "x");
  auto base = Node::Open(d.Join("base"), NodeUse{});
  ASSERT_TRUE(base);
  ASSERT_TRUE(RemoveTreeAt(*base, "versions"));
  EXPECT_EQ(ListDir(d.Join("base")), std::vector<std::string>{"fica.txt"});
  EXPECT_TRUE(RemoveTreeAt(*base, "versions")) << "a missing entry is fine";

  // Shown as a link, the entry goes as itself and nothing below is entered.
  ASSERT_TRUE(MkdirAll(JoinPath(d.Join("base"), "data"), 0755));
  WriteFileOrFail(JoinPath(d.Join("base"), JoinPath("data", "x")), "x");
  const std::string data = JoinPath(d.Join("base"), "data");
  const TreeHooks linked{.ShowsLink = [&](const std::string& path) { return path == data; }};
  // Child takes its hooks from the folder's node, so they must be given here for the entry to show
  // as a link. The node keeps only the pointer, and linked has to outlive it.
  auto shown = Node::Open(d.Join("base"), NodeUse{}, &linked);
  ASSERT_TRUE(shown);
  // Taken for a link, the folder is not emptied first, and removing it as a plain entry then
  // fails.
  auto r = RemoveTreeAt(*shown, "data", &linked);
  EXPECT_FALSE(r) << "a folder that is not empty cannot go as a link";
  EXPECT_EQ(ReadFileOrFail(JoinPath(data, "x")), "x");
}

TEST(NodeOwner, IsReadFromTheHandle) {
  TempDir d;
  auto n = Node::Open(d.path(), NodeUse{.rights = true});
  ASSERT_TRUE(n) << n.error().message();
  auto owner = n->Owner();
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_FALSE(owner->empty());
  if (WindowsPaths()) {
    // Searching from position 0 backwards can only match at the start, so this is a prefix test.
    EXPECT_EQ(owner->rfind("S-1-", 0), 0u) << *owner;
  } else {
    // No character outside the digits means a plain decimal user id.
    EXPECT_EQ(owner->find_first_not_of("0123456789"), std::string::npos) << *owner;
  }
}

}  // namespace
}  // namespace kelvo::platform
