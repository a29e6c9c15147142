/*
 * Checks the takeover of the data tree at two levels: the SDDL text built from the rights,
 * compared with descriptors spelled out here, and whole walks over a temporary tree. In the walks
 * a RightsStore records what would be written to each path, and tree hooks make an entry look like
 * a link or change the tree in mid-walk. The expected strings are composed by hand rather than
 * through nodeRights, so a change in the production text shows up as a difference.
 */
#include "setup/data_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace kelvo::svc {
namespace {

using platform::JoinPath;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// The SID for KelvoGateway as a literal. The descriptors below contain it while the code derives
// its own from kServiceName, so changing that name by more than case fails these tests too.
const std::string kSvc = "S-1-5-80-2099852835-194151759-4180754012-4273890035-2370597804";
const std::string kAll = "0x1f01ff", kRX = "0x1200a9", kModify = "0x1301bf";

// Ace("OICI", kRX, "BA") gives (A;OICI;0x1200a9;;;BA). The masks are text and must match the
// lower-case hex that nodeRights prints.
std::string Ace(const std::string& flags, const std::string& mask, const std::string& sid) {
  return "(A;" + flags + ";" + mask + ";;;" + sid + ")";
}

// The descriptors an installation writes, spelled out.
const std::string kBase =
    "O:BAD:PAI" + Ace("OICI", kAll, "SY") + Ace("OICI", kAll, "BA") + Ace("OICI", kRX, kSvc);
// No P here, since only Base cuts inheritance. The first entry is the folder's own and lacks ID;
// the three after it come from Base.
const std::string kLayout = "O:BAD:AI" + Ace("OICI", kModify, kSvc) + Ace("OICIID", kAll, "SY") +
                            Ace("OICIID", kAll, "BA") + Ace("OICIID", kRX, kSvc);
// One level further down the modify entry is inherited as well, so all four carry ID.
const std::string kBelowLayoutFolder = "O:BAD:AI" + Ace("OICIID", kModify, kSvc) + Ace("OICIID", kAll, "SY") +
                                       Ace("OICIID", kAll, "BA") + Ace("OICIID", kRX, kSvc);
// The same four entries for a file, without OICI because a file has nothing below it to pass them
// to.
const std::string kBelowLayoutFile =
    "O:BAD:AI" + Ace("ID", kModify, kSvc) + Ace("ID", kAll, "SY") + Ace("ID", kAll, "BA") + Ace("ID", kRX, kSvc);
// A file directly in Base has no modify entry: the service only gets read and execute there.
const std::string kBelowBaseFile = "O:BAD:AI" + Ace("ID", kAll, "SY") + Ace("ID", kAll, "BA") + Ace("ID", kRX, kSvc);

// TrustedInstaller's SID is a well-known Windows value, so it checks the algorithm independently
// of this product's name. The two spellings of KelvoGateway must hash alike because the name is
// upper-cased first.
TEST(ServiceSID, IsTheHashOfTheUpperCasedName) {
  EXPECT_EQ(serviceSID("TrustedInstaller"), "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  EXPECT_EQ(serviceSID("KelvoGateway"), kSvc);
  EXPECT_EQ(serviceSID("kelvogateway"), kSvc);
}

TEST(DataRights, InstallationAndUninstallationDescriptors) {
  const FolderRights base = baseRights(true);
  EXPECT_EQ(nodeRights(base, true).sddl, kBase);
  EXPECT_EQ(nodeRights(base, true).mode, 0750);
  const FolderRights config = layoutRights(base, true, 0700);
  EXPECT_EQ(nodeRights(config, true).sddl, kLayout);
  EXPECT_EQ(nodeRights(config, true).mode, 0700);
  EXPECT_EQ(nodeRights(inheritedRights(config), true).sddl, kBelowLayoutFolder);
  EXPECT_EQ(nodeRights(inheritedRights(config), false).sddl, kBelowLayoutFile);
  // Inheriting twice gives the same text as inheriting once, so the depth below a layout folder
  // makes no difference.
  EXPECT_EQ(nodeRights(inheritedRights(inheritedRights(config)), false).sddl, kBelowLayoutFile);
  // The layout's 0700 must not reach the files inside; an empty mode leaves their bits to the rule
  // for inherited entries.
  EXPECT_EQ(nodeRights(inheritedRights(config), false).mode, std::nullopt);
  EXPECT_EQ(nodeRights(inheritedRights(base), false).sddl, kBelowBaseFile);

  // With the service off, its entry is missing from Base and so from everything derived from Base.
  const FolderRights closed = baseRights(false);
  EXPECT_EQ(nodeRights(closed, true).sddl, "O:BAD:PAI" + Ace("OICI", kAll, "SY") + Ace("OICI", kAll, "BA"));
  EXPECT_EQ(nodeRights(layoutRights(closed, false, 0750), true).sddl,
            "O:BAD:AI" + Ace("OICIID", kAll, "SY") + Ace("OICIID", kAll, "BA"));
}

// The file system's security kept in a map: Wine keeps no file security
// descriptors, so what the walk writes is read back from here.
struct RightsStore {
  std::map<std::string, std::string> sddl;
  // Paths in the order they were written; the map sorts its keys and cannot show that.
  std::vector<std::string> order;
  // The callbacks keep the out pointer and this store, so both must outlive the returned options.
  // Returning Ok lets the walk go on as if the rights had been written.
  DataTreeOptions Options(std::string* out) {
    return DataTreeOptions{
        .out = [out](std::string_view s) { *out += s; },
        .setRights = [this](const platform::Node& n, const platform::NodeRights& r) -> Status {
          sddl[n.path()] = r.sddl;
          order.push_back(n.path());
          return Ok();
        },
    };
  }
};

// A Base that someone made before the installation: their own folders and
// files in it, an entry of theirs on the folder, their name as owner.
class TakeDataTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Base comes first in layoutFolders, and the loop also creates the versions folder that
    // state.json needs.
    for (const std::string& dir : layoutFolders(p)) ASSERT_TRUE(platform::MkdirAll(dir, 0777));
    ASSERT_TRUE(platform::MkdirAll(JoinPath(p.Data, "sessions"), 0777));
    WriteFileOrFail(JoinPath(p.Config, "gateway.json"), "{}");
    WriteFileOrFail(JoinPath(p.Data, "sessions/s1"), "s");
    WriteFileOrFail(JoinPath(store::VersionsDir(p), "state.json"), "{}");
    WriteFileOrFail(JoinPath(p.Base, "extra.txt"), "x");
    // A foreign descriptor that the walk has to overwrite; left in place, it would show up in the
    // map comparison.
    store.sddl[p.Base] = "O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;WD)";
  }

  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  RightsStore store;
  std::string out;
};

TEST_F(TakeDataTree, EveryEntryEndsWithExactlyTheInstallationsOwnerAndEntries) {
  ASSERT_TRUE(takeDataTree(p, store.Options(&out)));
  const std::string versions = store::VersionsDir(p);
  const std::map<std::string, std::string> want = {
      {p.Base, kBase},
      {p.Config, kLayout},
      {p.Logs, kLayout},
      {p.Data, kLayout},
      {p.Vesk, kLayout},
      {versions, kLayout},
      {JoinPath(p.Config, "gateway.json"), kBelowLayoutFile},
      {JoinPath(p.Data, "sessions"), kBelowLayoutFolder},
      {JoinPath(p.Data, "sessions/s1"), kBelowLayoutFile},
      {JoinPath(versions, "state.json"), kBelowLayoutFile},
      {JoinPath(p.Base, "extra.txt"), kBelowBaseFile},
  };
  // Whole maps are compared, so a path that was missed fails the test just as an unexpected one
  // does.
  EXPECT_EQ(store.sddl, want);
  // Top-down: Base first, every folder before what it holds.
  ASSERT_FALSE(store.order.empty());
  EXPECT_EQ(store.order.front(), p.Base);
  // rfind with position 0 returns 0 only when the text starts with the prefix. If data/sessions
  // were recorded before data, the earlier path would start with the later one plus a separator,
  // and the check would fail. The separator keeps siblings such as data and data2 apart.
  for (size_t i = 0; i < store.order.size(); ++i) {
    for (size_t j = i + 1; j < store.order.size(); ++j) {
      EXPECT_NE(store.order[i].rfind(store.order[j] + platform::PathSeparator(), 0), 0u)
          << store.order[j] << " after " << store.order[i];
    }
  }
  // One line is printed for each removal, so silence means that nothing was taken for a link.
  EXPECT_EQ(out, "");
  for (const std::string& dir : layoutFolders(p)) EXPECT_EQ(platform::Lstat(dir)->kind, platform::FileKind::kDirectory);
}

TEST_F(TakeDataTree, ALinkInTheLayoutIsRefusedBeforeAnythingChanges) {
  for (const std::string& linked : layoutFolders(p)) {
    // Drops the entry seeded by SetUp and anything from the round before, so the emptiness check
    // below sees only this round.
    store.sddl.clear();
    const platform::TreeHooks hooks{.ShowsLink = [&](const std::string& path) { return path == linked; }};
    DataTreeOptions o = store.Options(&out);
    o.tree = &hooks;
    auto r = takeDataTree(p, o);
    ASSERT_FALSE(r) << linked;
    EXPECT_TRUE(r.error().Is(store::ErrLinkedFolder));
    EXPECT_EQ(r.error().message(), "a pasta " + linked +
                                       " é um link (junção, link simbólico ou ponto de montagem): a instalação não "
                                       "grava através de links; apague o link e rode a instalação de novo");
    // Holds even for the versions folder, the last of the layout, because the whole layout is
    // checked before Base gets its rights.
    EXPECT_TRUE(store.sddl.empty()) << linked;
  }
}

// Found by the handle during the walk rather than before it: a folder of
// the layout that turns into a link once the check before the walk passed.
TEST_F(TakeDataTree, ALayoutFolderThatBecomesALinkDuringTheWalkIsRefusedAndNotEntered) {
  // The versions folder is the last one opened, so other layout folders have been listed by then
  // and the flag is on. Before the first listing the hook reports no link, which lets the early
  // check pass.
  const std::string versions = store::VersionsDir(p);
  bool walking = false;
  const platform::TreeHooks hooks{
      .ShowsLink = [&](const std::string& path) { return walking && path == versions; },
      .Listed = [&](const std::string&) { walking = true; },
  };
  DataTreeOptions o = store.Options(&out);
  o.tree = &hooks;
  auto r = takeDataTree(p, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(store::ErrLinkedFolder));
  // The handle is checked before Apply, so neither the folder nor the file inside it is given
  // rights.
  EXPECT_EQ(store.sddl.count(versions), 0u);
  EXPECT_EQ(store.sddl.count(JoinPath(versions, "state.json")), 0u);
}

// An entry listed and then missing is not taken for gone: the takeover
// fails with its name rather than leave it behind with its old rights.
TEST_F(TakeDataTree, AnEntryListedAndThenMissingFailsTheTakeoverWithItsName) {
  const std::string session = JoinPath(p.Data, "sessions/s1");
  const platform::TreeHooks hooks{.Listed = [&](const std::string& folder) {
    // Moves the file away just after its folder was listed: the walk still holds the name s1, but
    // opening it fails.
    if (folder != JoinPath(p.Data, "sessions")) return;
    ASSERT_TRUE(platform::RenameReplace(session, d.Join("moved")));
  }};
  DataTreeOptions o = store.Options(&out);
  o.tree = &hooks;
  auto r = takeDataTree(p, o);
  ASSERT_FALSE(r);
  // The cause must survive the wrapping, so that a missing entry can still be recognised behind
  // the added path.
  EXPECT_TRUE(platform::IsNotExist(r.error())) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("falha ao proteger " + session + ": ")) << r.error().message();
}

TEST_F(TakeDataTree, LinksAndFilesWithASecondNameBelowBaseAreRemovedAsThemselves) {
  const std::string outside = d.Join("outside.txt");
  WriteFileOrFail(outside, "theirs");
  const std::string hard = JoinPath(p.Data, "hard.txt");
  std::error_code ec;
  // A second name raises the file's link count to two, which is enough for the walk to treat it as
  // stray although it is a regular file.
  std::filesystem::create_hard_link(platform::ToFsPath(outside), platform::ToFsPath(hard), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string shown = JoinPath(p.Config, "shown-as-link");
  WriteFileOrFail(shown, "x");
  // A plain file that the hook reports as a link, so the test needs no real symbolic link.
  const platform::TreeHooks hooks{.ShowsLink = [&](const std::string& path) { return path == shown; }};
  DataTreeOptions o = store.Options(&out);
  o.tree = &hooks;
  ASSERT_TRUE(takeDataTree(p, o));
  EXPECT_FALSE(platform::Lstat(hard).has_value());
  EXPECT_FALSE(platform::Lstat(shown).has_value());
  // Removing the hard link takes away only that name; the content stays reachable under the
  // outside one.
  EXPECT_EQ(ReadFileOrFail(outside), "theirs");
  EXPECT_EQ(store.sddl.count(hard), 0u);
  EXPECT_EQ(store.sddl.count(outside), 0u);
  // Config is walked before Data, which fixes the order of the two lines.
  EXPECT_EQ(out, "Removido " + shown + " (links não ficam na pasta de dados).\nRemovido " + hard +
                     " (links não ficam na pasta de dados).\n");
}

TEST(TakeDataTreeCreate, AMissingBaseIsCreatedForTheInstallationAndLeftAloneOtherwise) {
  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("pd/KelvoGateway"));
  RightsStore store;
  std::string out;
  DataTreeOptions keep = store.Options(&out);
  // The uninstallation's settings. A missing Base then counts as success, with nothing created or
  // written.
  keep.create = false;
  keep.service = false;
  ASSERT_TRUE(takeDataTree(p, keep));
  EXPECT_FALSE(platform::Lstat(p.Base).has_value());
  EXPECT_TRUE(store.sddl.empty());

  ASSERT_TRUE(takeDataTree(p, store.Options(&out)));
  for (const std::string& dir : layoutFolders(p)) {
    EXPECT_EQ(platform::Lstat(dir)->kind, platform::FileKind::kDirectory) << dir;
  }
  EXPECT_EQ(store.sddl[p.Base], kBase);
  EXPECT_EQ(store.sddl[p.Vesk], kLayout);

  // The uninstallation's pass: the service account's entries are gone.
  store.sddl.clear();
  ASSERT_TRUE(takeDataTree(p, keep));
  // Base and its five layout folders, all empty here, so no other path is recorded.
  EXPECT_EQ(store.sddl.size(), 6u);
  for (const auto& [path, sddl] : store.sddl) EXPECT_EQ(sddl.find("S-1-5-80"), std::string::npos) << path;
}

}  // namespace
}  // namespace kelvo::svc
