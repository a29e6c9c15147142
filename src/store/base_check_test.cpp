/*
 * Checks the rules for the machine's base folder at three levels: the layout and link functions
 * called directly, the console run through runServiceWith, and the supervisor through
 * Launcher::Run. The fixture supplies an empty place for Base and a hook that reports the versions
 * folder as a link, so no real link is needed. Besides the refusal itself, the run tests look at
 * the disk afterwards, because a refusal must come before anything is created.
 */
#include "store/base_check.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/known_folder.h"
#include "host/service_host.h"
#include "supervisor/launcher.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/service.h"

namespace kelvo::launcher {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

// The machine's layout: under a ProgramData of the test's own on POSIX; on
// Windows in the machine's known folder, which no variable moves (a test of
// the machine's, run alone). A Base already there (another test's service
// made one) waits beside it and comes back afterwards.
class MachineBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::Lstat(p.Base)) {
      // A copy left under the saved name also causes a skip, since renaming over it could destroy
      // the folder it preserves.
      if (platform::Lstat(saved_) || !platform::RenameReplace(p.Base, saved_)) {
        GTEST_SKIP() << p.Base << " is there and cannot be moved aside for the test";
      }
      moved_ = true;
    }
    // Reached only when Base's place is free. GTEST_SKIP returns from SetUp earlier, so owned_
    // stays false and TearDown does not delete a Base that belongs to someone else.
    owned_ = true;
  }
  void TearDown() override {
    // The test's own Base goes first, because the saved folder needs that name free to come back.
    if (owned_) (void)platform::RemoveAll(p.Base);
    if (moved_) (void)platform::RenameReplace(saved_, p.Base);
  }

  TempDir d;
  // Members are initialised in declaration order, so these two variables must stand above `p`,
  // whose DefaultPaths call reads them; `versions` and the texts built from `p` must in turn stay
  // below it.
  const ScopedEnv programData{"ProgramData", d.Join("ProgramData")};
  const ScopedEnv home{"KELVO_GATEWAY_HOME", std::nullopt};
  const store::Paths p = store::DefaultPaths();
  const std::string saved_ = p.Base + ".antes-do-teste";
  bool moved_ = false, owned_ = false;
  const std::string versions = store::VersionsDir(p);
  // The hook compares whole paths, so only the versions folder counts as a link and Base still
  // passes.
  const platform::TreeHooks versionsLinked{.ShowsLink = [this](const std::string& path) { return path == versions; }};
  const std::string linkedText = "a pasta " + versions +
                                 " é um link (junção, link simbólico ou ponto de montagem): o gateway não roda a "
                                 "partir dela; apague o link e instale de novo como administrador";
};

TEST_F(MachineBase, TheLayoutIsTheMachinesOnlyWithoutKelvoGatewayHome) {
  EXPECT_TRUE(store::IsMachineLayout(p));
  EXPECT_EQ(p.Base, platform::JoinPath(platform::ProgramDataFolder(), "KelvoGateway"));
  // The path is the same as before; only the variable's presence turns the answer to false.
  const ScopedEnv chosen("KELVO_GATEWAY_HOME", p.Base);
  EXPECT_FALSE(store::IsMachineLayout(store::DefaultPaths())) << "the same folder, named by the operator";
  // This overrides `chosen` for the rest of the scope and shows that an empty value counts as
  // unset.
  const ScopedEnv empty("KELVO_GATEWAY_HOME", "");
  EXPECT_TRUE(store::IsMachineLayout(store::DefaultPaths()));
}

TEST_F(MachineBase, ALinkedBaseOrVersionsFolderIsRefusedWhereTheMachinesLayoutIsUsed) {
  // The hook would report a link here, but only folders that exist are judged, so a first
  // installation is not refused.
  EXPECT_TRUE(checkMachineBase(p, &versionsLinked)) << "nothing there yet: nothing to refuse";
  ASSERT_TRUE(platform::MkdirAll(versions, 0750));
  EXPECT_TRUE(checkMachineBase(p));
  // The same folders passed without the hook just above, so the refusal comes from the reported
  // link alone.
  auto r = checkMachineBase(p, &versionsLinked);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(store::ErrLinkedFolder));
  EXPECT_EQ(r.error().message(), linkedText);
  const platform::TreeHooks baseLinked{.ShowsLink = [this](const std::string& path) { return path == p.Base; }};
  EXPECT_FALSE(checkMachineBase(p, &baseLinked));

  // The hook still reports a link, but with the variable set checkMachineBase returns before it
  // looks at any folder.
  const ScopedEnv chosen("KELVO_GATEWAY_HOME", p.Base);
  EXPECT_TRUE(checkMachineBase(store::DefaultPaths(), &versionsLinked)) << "the operator's choice is not checked";
}

TEST_F(MachineBase, AConsoleRunWithoutAdministratorRightsDoesNotCreateTheBase) {
  const std::string refusal =
      "a pasta " + p.Base +
      " não existe, e um usuário sem administrador não a cria (ela ficaria dele, e não da instalação): instale o "
      "serviço como administrador (kelvo-gateway-launcher install) ou defina KELVO_GATEWAY_HOME com uma pasta sua "
      "para rodar o lançador neste console";
  // Base is absent for both calls, so `admin` alone decides: an administrator may create the
  // folder, another user may not.
  EXPECT_EQ(consoleRunRefusal(p, false), refusal);
  EXPECT_EQ(consoleRunRefusal(p, true), std::nullopt);
  {
    // The inner scope restores the variable at its end, so that the runs below see the machine's
    // layout again.
    const ScopedEnv chosen("KELVO_GATEWAY_HOME", p.Base);
    EXPECT_EQ(consoleRunRefusal(store::DefaultPaths(), false), std::nullopt);
  }

  // The same refusal is now followed through the whole console run, which must print it on
  // standard error after "erro: " and exit with 1.
  testing::internal::CaptureStderr();
  const int code = runServiceWith(p, HostChecks{.isAdmin = [] { return false; }});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "erro: " + refusal + "\n");
  EXPECT_FALSE(platform::Lstat(p.Base).has_value()) << "nothing created";

  // From here on Base exists, so the missing-folder refusal no longer applies and only the link
  // check can stop a run.
  ASSERT_TRUE(platform::MkdirAll(versions, 0750));
  EXPECT_EQ(consoleRunRefusal(p, false), std::nullopt) << "an existing Base is not created by the run";
  EXPECT_EQ(consoleRunRefusal(p, true, &versionsLinked), linkedText);
  testing::internal::CaptureStderr();
  // Being an administrator does not lift the link refusal.
  EXPECT_EQ(runServiceWith(p, HostChecks{.isAdmin = [] { return true; }, .tree = &versionsLinked}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "erro: " + linkedText + "\n");
  EXPECT_FALSE(platform::Lstat(p.Config).has_value()) << "nothing created";
}

// While the service is registered, an administrator's console run on its
// folder stops before it creates or opens anything there, and so does one
// that cannot learn whether the service is registered.
TEST_F(MachineBase, AnElevatedConsoleRunLeavesTheInstalledServicesFolderAlone) {
  const Error denied = Error::New("OpenServiceW: acesso negado");
  struct Case {
    std::string name;
    bool baseExists;
    Result<svc::State> answer;
    std::string start;
  };
  // The order matters: the case without a Base must run first, since the folders made for the
  // second case remain for the third.
  const Case cases[] = {
      {"stopped service, no Base yet", false, svc::State::kStopped, "o serviço KelvoGateway está instalado e roda"},
      {"stopped service, Base made", true, svc::State::kStopped, "o serviço KelvoGateway está instalado e roda"},
      {"query fails", true, Fail(denied), "não foi possível saber se o serviço KelvoGateway está instalado"},
  };
  for (const Case& c : cases) {
    if (c.baseExists) {
      ASSERT_TRUE(platform::MkdirAll(versions, 0750));
    }
    testing::internal::CaptureStderr();
    // The faked answers stand in for the service query, so the outcome does not depend on what is
    // registered on the machine running the test.
    const int code = runServiceWith(p, HostChecks{.isAdmin = [] { return true; },
                                                  .serviceState = [&] { return c.answer; }});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1) << c.name;
    EXPECT_TRUE(err.starts_with("erro: " + c.start)) << c.name << ": " << err;
    EXPECT_NE(err.find(p.Base), std::string::npos) << c.name << ": " << err;
    // The first line feed must also be the last character, which proves that the message is a
    // single line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": one line";
    if (c.baseExists) {
      // The listing must still hold just the folder made above; a configuration, log or data
      // folder would show up here.
      EXPECT_EQ(testutil::ListDir(p.Base), std::vector<std::string>{"versions"}) << c.name << ": nothing created";
      EXPECT_EQ(testutil::ListDir(versions), std::vector<std::string>{}) << c.name << ": no lock file";
    } else {
      // The fixture only names this folder in the environment and never makes it. Where the
      // variable decides the layout, its absence shows that not even Base's parent was created.
      EXPECT_FALSE(platform::Lstat(d.Join("ProgramData")).has_value()) << c.name << ": nothing created";
    }
  }
}

TEST_F(MachineBase, TheSupervisorDoesNotStartFromALinkedVersionsFolder) {
  ASSERT_TRUE(platform::MkdirAll(versions, 0750));
  Options o;
  o.Paths = p;
  // The copied hook still points at the fixture, which outlives the launcher `l`.
  o.Tree = versionsLinked;
  auto l = Launcher::New(std::move(o));
  auto r = l->Run(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), linkedText);
  // The folder is a real one here, so a lock taken before the check would be visible in it.
  EXPECT_FALSE(platform::Lstat(platform::JoinPath(versions, ".launcher.lock")).has_value());
  EXPECT_FALSE(platform::Lstat(p.Config).has_value()) << "nothing created before the check";
}

}  // namespace
}  // namespace kelvo::launcher
