/*
 * Drives ClaimBase over a Base that already holds a state and a configuration, with the owner and
 * the clock supplied by the fixture. Each test looks at what the call returned, what it printed,
 * whose owner it asked for, and what the folders hold afterwards. The renames and the new folders
 * are made on disk in a temporary directory, except where a test replaces the move to make it fail
 * or to act between two steps.
 */
#include "setup/claim_base.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "setup/data_tree.h"
#include "support/temp_dir.h"

// A Base found at installation, judged by its owner. Wine reads back no
// owner but its own user, so the owner comes from the `owner` seam here;
// the rename aside and the fresh folder are the file system's own, under
// Wine as natively. claim_base_posix_test reads real owners.
namespace kelvo::svc {
namespace {

using platform::JoinPath;
using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

const std::string kForeign = "S-1-5-21-1-2-3-1001";
// Compared byte for byte later, to show that the file was kept and in which folder it ended up.
const std::string kPlanted = R"({"current":"6.6.6","lastSeenPublished":"9999-01-01T00:00:00Z"})";

// Gathers the logger's output in memory and reports each write as complete and without error.
class LogLines : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override {
    text.append(data);
    return {data.size(), std::nullopt};
  }
  std::string text;
};

// A ProgramData of the test's own with a Base that someone prepared: a
// state naming a version of theirs, and a configuration.
class ClaimBaseTest : public ::testing::Test {
 protected:
  // The table test also calls this directly to build the prepared Base again for each case, so it
  // must work whenever Base is missing.
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(p), 0755));
    ASSERT_TRUE(platform::MkdirAll(p.Config, 0755));
    WriteFileOrFail(JoinPath(store::VersionsDir(p), "state.json"), kPlanted);
    WriteFileOrFail(JoinPath(p.Config, "gateway.json"), "{}");
  }

  // Answers `owner` for whatever entry is asked about and notes the path in `asked`, so that a
  // test can tell which owners were read and how often. `moveAside` stays empty, which leaves the
  // real rename in place. The lambdas hold `this`, so the options must not outlive the fixture.
  ClaimOptions Options(const std::string& owner) {
    return ClaimOptions{
        .out = [this](std::string_view s) { out += s; },
        .owner = [this, owner](const platform::Node& n) -> Result<std::string> {
          asked.push_back(n.path());
          return owner;
        },
        .now = [this] { return at; },
    };
  }
  // The whole line that ClaimBase prints, compared exactly; a change to its wording there must be
  // made here too.
  std::string Warning(const std::string& owner, const std::string& to) const {
    return "Aviso: a pasta " + p.Base + " foi preparada por outro usuário (dono " + owner + "); ela foi renomeada para " +
           to + " e não será usada.\n";
  }

  // The order of these members matters: each is initialised from the ones above it, `pd` from `d`,
  // `p` from `pd`, and `aside` from `pd` and `asideName_`.
  TempDir d;
  const std::string pd = d.Join("ProgramData");
  const store::Paths p = store::PathsAt(JoinPath(pd, "KelvoGateway"));
  // 00:50 at UTC-3 is 03:50 UTC.
  const Instant at = Instant::FromCivil(CivilTime{.year = 2026, .month = 12, .day = 18, .hour = 0, .minute = 50}, -3 * 3600);
  const std::string asideName_ = "KelvoGateway.recusada-20261218T035000Z";
  const std::string aside = JoinPath(pd, asideName_);
  std::string out;
  std::vector<std::string> asked;
};

TEST(AsideNames, IsTheInstantInUtcAsAFileNameTakesIt) {
  struct Case {
    Instant at;
    std::string name;
  };
  // The last case is 22:00 on 31 December at UTC-3, which is 01:00 UTC on 1 January: the
  // conversion must carry into the day, month and year.
  const Case cases[] = {
      {Instant::FromUnix(0), "KelvoGateway.recusada-19700101T000000Z"},
      {Instant::FromCivil(CivilTime{.year = 2026, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59}, 0),
       "KelvoGateway.recusada-20261231T235959Z"},
      {Instant::FromCivil(CivilTime{.year = 2026, .month = 12, .day = 31, .hour = 22}, -3 * 3600),
       "KelvoGateway.recusada-20270101T010000Z"},
  };
  for (const Case& c : cases) {
    const std::string name = AsideName("KelvoGateway", c.at);
    EXPECT_EQ(name, c.name);
    // These are the characters that Windows refuses in file names.
    EXPECT_EQ(name.find_first_of(":<>\"/\\|?*"), std::string::npos) << name;
  }
}

TEST_F(ClaimBaseTest, ATrustedOwnerKeepsTheBaseAndAnyOtherSendsItAsideUnread) {
  const std::vector<std::string> trusted = TrustedOwners();
  ASSERT_GE(trusted.size(), 2u);
  struct Case {
    std::string owner;
    bool adopted;
  };
  std::vector<Case> cases;
  for (const std::string& t : trusted) cases.push_back({t, true});
  // Which owners are foreign depends on who runs the test: a process running as user 1000 or 65534
  // trusts that number, so such entries are dropped instead of being expected to go aside. The
  // empty owner stands for one that matches nothing.
  for (const std::string& other : {kForeign, std::string("S-1-5-32-545"), std::string("S-1-1-0"), std::string("1000"),
                                   std::string("65534"), std::string("")}) {
    if (!IsTrustedOwner(other, trusted)) cases.push_back({other, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("owner " + c.owner);
    // The cases share one fixture, so each starts by clearing what the last one left. The old
    // aside folder must go as well: the clock is fixed, so a leftover would take the plain name
    // and push the next rename to "-2".
    out.clear();
    asked.clear();
    (void)platform::RemoveAll(aside);
    (void)platform::RemoveAll(p.Base);
    SetUp();

    auto claimed = ClaimBase(p, Options(c.owner));
    ASSERT_TRUE(claimed) << claimed.error().message();
    ASSERT_TRUE(claimed->has_value());
    EXPECT_EQ((*claimed)->path(), p.Base);
    EXPECT_EQ((*claimed)->kind(), platform::FileKind::kDirectory);
    // One reading per claim: the folder that ClaimBase creates itself is returned without asking
    // for its owner.
    EXPECT_EQ(asked, std::vector<std::string>{p.Base}) << "only Base's owner is read";
    if (c.adopted) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(ListDir(pd), std::vector<std::string>{"KelvoGateway"});
      EXPECT_EQ(ReadFileOrFail(JoinPath(store::VersionsDir(p), "state.json")), kPlanted);
    } else {
      EXPECT_EQ(out, Warning(c.owner, aside));
      EXPECT_EQ(ListDir(pd), (std::vector<std::string>{"KelvoGateway", asideName_}));
      EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{}) << "a fresh Base, nothing of the old one";
      // The state is still found under the aside name, so the old folder was moved whole, not
      // emptied or deleted.
      EXPECT_EQ(ReadFileOrFail(JoinPath(aside, JoinPath("versions", "state.json"))), kPlanted) << "kept, aside";
    }
  }
}

// The fresh Base is taken as it is held: the walk never reaches into the
// folder set aside.
TEST_F(ClaimBaseTest, TheFreshBaseIsTheOneTakenAndTheOldOneIsNeverWalked) {
  auto claimed = ClaimBase(p, Options(kForeign));
  ASSERT_TRUE(claimed && claimed->has_value());
  // Moved out into a variable of its own because the options below take a pointer to it; it must
  // live until takeDataTree returns.
  std::optional<platform::Node> base = std::move(*claimed);
  std::map<std::string, std::string> written;
  // `setRights` records the rights text under each path instead of applying it, so the map shows
  // which entries were reached. An entry reached twice would still count once.
  const DataTreeOptions o{.service = false,
                          .setRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
                            written[n.path()] = r.sddl;
                            return Ok();
                          },
                          .base = &base};
  ASSERT_TRUE(takeDataTree(p, o));
  ASSERT_EQ(written.size(), 6u);
  for (const std::string& dir : layoutFolders(p)) EXPECT_EQ(written.count(dir), 1u) << dir;
  // The prepared state.json lay in this folder's namesake; its absence shows that the new tree
  // took nothing over.
  EXPECT_EQ(ListDir(store::VersionsDir(p)), std::vector<std::string>{});
}

TEST_F(ClaimBaseTest, AMissingBaseIsMadeFreshWithoutAskingForAnOwner) {
  // With no Base to open, ClaimBase goes straight to creating one, so the foreign owner that the
  // options would report is not consulted.
  ASSERT_TRUE(platform::RemoveAll(p.Base));
  auto claimed = ClaimBase(p, Options(kForeign));
  ASSERT_TRUE(claimed) << claimed.error().message();
  ASSERT_TRUE(claimed->has_value());
  EXPECT_EQ(ListDir(pd), std::vector<std::string>{"KelvoGateway"});
  EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{});
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(out, "");
}

// Something holds the folder open without letting it be renamed (Wine does
// not refuse the rename, so the seam does): nothing changes, and the error
// says what to do.
TEST_F(ClaimBaseTest, ABaseThatCannotBeRenamedStaysAndTheErrorSaysToRestart) {
  // The failure is a plain error that does not mean "name already exists", so setAside stops at
  // its first name and ClaimBase returns without starting another round.
  ClaimOptions o = Options(kForeign);
  int tries = 0;
  o.moveAside = [&](platform::Node&, const platform::Node&, const std::string& name) -> Status {
    ++tries;
    return Fail(Error::New("rename " + p.Base + " " + JoinPath(pd, name) + ": arquivo em uso"));
  };
  auto claimed = ClaimBase(p, o);
  ASSERT_FALSE(claimed);
  // The message carries the rename's own error in the middle, with the aside name that was tried,
  // so the reader sees what was held and under which name it would have gone.
  EXPECT_EQ(claimed.error().message(),
            "a pasta " + p.Base + " foi preparada por outro usuário (dono " + kForeign +
                ") e não pôde ser renomeada: rename " + p.Base + " " + aside +
                ": arquivo em uso. Nada foi alterado; reinicie a máquina (para fechar o que a mantém aberta) e rode a "
                "instalação de novo");
  EXPECT_EQ(tries, 1) << "only a name already taken is tried again";
  // No fresh Base may appear and no warning may be printed when the rename failed: both come after
  // it in ClaimBase.
  EXPECT_EQ(ListDir(pd), std::vector<std::string>{"KelvoGateway"});
  EXPECT_EQ(ReadFileOrFail(JoinPath(store::VersionsDir(p), "state.json")), kPlanted);
  EXPECT_EQ(out, "");
}

TEST_F(ClaimBaseTest, ANameAlreadyTakenAsideGetsTheNextNumber) {
  // Takes the plain aside name beforehand, so the first rename fails because the name exists and
  // the second try uses "-2".
  ASSERT_TRUE(platform::MkdirAll(aside, 0755));
  auto claimed = ClaimBase(p, Options(kForeign));
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_EQ(out, Warning(kForeign, aside + "-2"));
  EXPECT_EQ(ListDir(pd), (std::vector<std::string>{"KelvoGateway", asideName_, asideName_ + "-2"}));
  // Still empty, so the old Base was neither merged into the folder that held the name nor put
  // inside it.
  EXPECT_EQ(ListDir(aside), std::vector<std::string>{});
}

// The fresh Base must be made by the installation itself: one that someone
// makes again in the moment after the rename is judged in turn, never
// opened as the installation's.
TEST_F(ClaimBaseTest, AFolderMadeAgainRightAfterTheRenameIsJudgedInTurn) {
  ClaimOptions o = Options(kForeign);
  int moves = 0;
  // Makes the real move and then, after the first success only, puts a new folder at Base before
  // ClaimBase can create its own. A failed move returns before the count: in the second round the
  // plain aside name is taken, so this runs three times in all while `moves` ends at 2.
  o.moveAside = [&](platform::Node& base, const platform::Node& folder, const std::string& name) -> Status {
    if (auto r = base.MoveTo(folder, name); !r) return r;
    if (++moves == 1) {
      EXPECT_TRUE(platform::MkdirAll(p.Base, 0777));
      WriteFileOrFail(JoinPath(p.Base, "de-novo.txt"), "x");
    }
    return Ok();
  };
  auto claimed = ClaimBase(p, o);
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_EQ(moves, 2);
  // Base's owner is read twice, once in each round: the creation in the first round finds the name
  // taken, which sends the loop back to judge the newcomer. The second round then creates Base,
  // within the three rounds allowed.
  EXPECT_EQ(asked, (std::vector<std::string>{p.Base, p.Base}));
  EXPECT_EQ(out, Warning(kForeign, aside) + Warning(kForeign, aside + "-2"));
  EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{});
  // The newcomer's file went aside with its folder and did not reach the Base that was returned.
  EXPECT_EQ(ListDir(aside + "-2"), std::vector<std::string>{"de-novo.txt"});
}

TEST_F(ClaimBaseTest, ALinkOrAFileAtBaseIsLeftForTheWalkToRefuse) {
  // The hook reports Base as a link, so the test needs no real one on disk. ClaimBase looks at the
  // kind before the owner, which is why `asked` stays empty below.
  const platform::TreeHooks linked{.ShowsLink = [&](const std::string& path) { return path == p.Base; }};
  ClaimOptions o = Options(kForeign);
  o.tree = &linked;
  auto claimed = ClaimBase(p, o);
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(claimed->has_value());
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(ListDir(pd), std::vector<std::string>{"KelvoGateway"});

  // The same result with a real file in place of the folder: no node comes back and the file keeps
  // its contents.
  ASSERT_TRUE(platform::RemoveAll(p.Base));
  WriteFileOrFail(p.Base, "arquivo");
  claimed = ClaimBase(p, Options(kForeign));
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(claimed->has_value());
  EXPECT_EQ(ReadFileOrFail(p.Base), "arquivo");
}

TEST_F(ClaimBaseTest, AFolderSetAsideIsAWarnRecordWhereALoggerIsGiven) {
  auto lines = std::make_shared<LogLines>();
  logging::Logger log(lines, logging::Level::kInfo, [this] { return at; });
  ClaimOptions o = Options(kForeign);
  o.log = &log;
  ASSERT_TRUE(ClaimBase(p, o));
  // The text searched for begins after the record's time and runs to the line feed, so it fixes
  // the level, the message, the order of the three fields and that nothing follows them.
  EXPECT_NE(lines->text.find(" level=WARN msg=\"pasta de dados preparada por outro usuário renomeada\" pasta=" +
                             p.Base + " dono=" + kForeign + " renomeada=" + aside + "\n"),
            std::string::npos)
      << lines->text;
}

}  // namespace
}  // namespace kelvo::svc
