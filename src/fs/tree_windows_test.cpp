#include <windows.h>

#include <gtest/gtest.h>

#include "fs/path.h"
#include "fs/tree.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testutil::Exists;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;


std::string Units(std::wstring_view name) {
  return std::string(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t));
}

// What Windows lists for a name with an unpaired surrogate, and the valid
// name its UTF-8 text comes back as.
const std::wstring kSurrogate = L"a\xD800" L"b";
const std::string kReplacedText = "a\xEF\xBF\xBD" "b";

TEST(EntryNameWindows, KeepsTheListedUnitsWhereTheTextCannotHoldThem) {
  const EntryName listed = EntryName::Native(Units(kSurrogate));
  EXPECT_EQ(listed.native(), Units(kSurrogate));
  EXPECT_EQ(listed.text(), kReplacedText);
  EXPECT_FALSE(listed == EntryName(listed.text())) << "the text names another entry";

  // A name outside the basic plane is a valid pair: listed and given as
  // text, it is one name.
  const std::wstring pair = L"v\xD83D\xDE00.txt";
  EXPECT_EQ(EntryName::Native(Units(pair)), EntryName(Narrow(pair)));
}

// Names as the folder lists them are what the walk opens: a name that is
// not ASCII and one with a surrogate pair are listed, opened and removed.
TEST(RemoveTreeWindows, OpensEachEntryByItsListedUnits) {
  TempDir d;
  const std::string root = d.Join("root");
  ASSERT_TRUE(MkdirAll(JoinPath(root, "ação"), 0755));
  const std::wstring pair = L"v\xD83D\xDE00.txt";
  WriteFileOrFail(JoinPath(JoinPath(root, "ação"), Narrow(pair)), "x");
  {
    auto dir = Node::Open(JoinPath(root, "ação"), NodeUse{});
    ASSERT_TRUE(dir) << dir.error().message();
    auto names = dir->Names();
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    EXPECT_EQ(names->front().native(), Units(pair));
    ASSERT_TRUE(dir->Child(names->front(), NodeUse{}));
  }
  auto r = RemoveTree(root);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(Exists(root));
}

// Wine keeps no unpaired surrogate in a name (CreateFileW of one fails as
// not found), so the listing Windows would give is shown through the seam:
// beside the entry that holds the name's UTF-8 text, the folder lists the
// surrogate's own units. The walk opens those and fails with the name; a
// walk that reopened by the text would take the other entry for it.
TEST(RemoveTreeWindows, ANameWithAnUnpairedSurrogateIsOpenedAsListedNeverByItsText) {
  TempDir d;
  const std::string root = d.Join("root");
  ASSERT_TRUE(MkdirAll(root, 0755));
  const std::string other = JoinPath(root, kReplacedText);
  WriteFileOrFail(other, "another entry");
  TreeHooks hooks{.Lists = [&](const std::string& folder, std::vector<EntryName>& names) {
    if (folder == root) names = {EntryName::Native(Units(kSurrogate))};
  }};
  auto r = RemoveTree(root, &hooks);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("open " + other), std::string::npos) << r.error().message();
  EXPECT_EQ(ReadFileOrFail(other), "another entry");
}

// A file another process holds without sharing cannot be opened for its
// removal: the walk fails with its name and never skips it.
TEST(RemoveTreeWindows, AnEntryHeldWithoutSharingFailsTheWalk) {
  TempDir d;
  const std::string root = d.Join("root");
  ASSERT_TRUE(MkdirAll(JoinPath(root, "sub"), 0755));
  const std::string held = JoinPath(JoinPath(root, "sub"), "held.txt");
  WriteFileOrFail(held, "kept");
  {
    UniqueFileHandle h(CreateFileW(Widen(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h) << GetLastError();
    auto r = RemoveTree(root);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(held), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(ReadFileOrFail(held), "kept");
}

}  // namespace
}  // namespace kelvo::platform
