#include <windows.h>

#include <gtest/gtest.h>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "setup/data_tree.h"
#include "setup/install.h"
#include "setup/uninstall.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/service_install_fixture.h"
#include "svc/svc.h"

// The data tree through the whole installation and uninstallation, on a
// machine of the test's own (ServiceInstallTest).
namespace kelvo::svc {
namespace {

using testutil::Exists;
using testutil::ReadFileOrFail;
using testutil::ServiceInstallTest;
using testutil::WriteFileOrFail;


// Wine keeps no file security descriptors and shows no links: the rights
// the installation writes are recorded through Hooks, and a link is shown
// through them where the file system has a folder. The tree is the
// administrators' alone from the first pass on, through the caller's two
// steps, and the service account gets its access in a last pass, while its
// service is registered and not yet started.
TEST_F(ServiceInstallTest, TheDataTreeIsTheInstallationsBeforeAnythingIsWrittenInIt) {
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  WriteFileOrFail(platform::JoinPath(p.Data, "left.json"), "{}");
  std::vector<std::string> written;
  InstallOptions o = Options();
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
    written.push_back(n.path() + " " + r.sddl);
    if (n.path() == p.Base) {
      const bool service = r.sddl.find("S-1-5-80-") != std::string::npos;
      events.push_back(service ? "rights with the service" : "rights without the service");
      if (service) {
        EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kStopped);
      }
    }
    return Ok();
  };
  auto r = Install(o);
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;
  EXPECT_EQ(events, (std::vector<std::string>{"rights without the service", "before-install " + p.Base,
                                              "rights without the service", "before-start after 2 tools",
                                              "rights with the service"}));
  ASSERT_EQ(written.size(), 21u) << "the whole tree in each of the three passes";
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(written[i].find("S-1-5-80-"), std::string::npos) << written[i];
  const FolderRights closed = baseRights(false);
  EXPECT_EQ(written[0], p.Base + " " + nodeRights(closed, true).sddl);
  const FolderRights base = baseRights(true);
  EXPECT_EQ(written[14], p.Base + " " + nodeRights(base, true).sddl);
  EXPECT_EQ(written[17], p.Data + " " + nodeRights(layoutRights(base, true, 0750), true).sddl);
  EXPECT_EQ(written[18], platform::JoinPath(p.Data, "left.json") + " " +
                             nodeRights(inheritedRights(layoutRights(base, true, 0750)), false).sddl);
}

TEST_F(ServiceInstallTest, ALinkInTheLayoutStopsTheInstallationBeforeAnythingChanges) {
  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(p), 0755));
  const std::string versions = store::VersionsDir(p);
  const platform::TreeHooks linked{.ShowsLink = [&](const std::string& path) { return path == versions; }};
  InstallOptions o = Options();
  o.hooks.Tree = &linked;
  auto r = Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a pasta " + versions +
                                     " é um link (junção, link simbólico ou ponto de montagem): a instalação não "
                                     "grava através de links; apague o link e rode a instalação de novo");
  EXPECT_TRUE(events.empty()) << "the pre-download never ran";
  EXPECT_TRUE(tools.Runs().empty());
  EXPECT_FALSE(Service(ServiceDefinition(""), noop()).Query().has_value());
  EXPECT_FALSE(Exists(LauncherPath()));
}

// Uninstall takes the service account's access away before it deletes, and
// deletes nothing when it cannot.
TEST_F(ServiceInstallTest, UninstallRemovesTheServicesAccessFirst) {
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(store::VersionsDir(p), "1.0.0"), 0755));
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  WriteFileOrFail(store::LauncherStatusFile(p), "{}");
  std::vector<std::string> written;
  Hooks hooks = MachineHooks();
  hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
    EXPECT_TRUE(Exists(store::LauncherStatusFile(p))) << "rights first, deletes after";
    written.push_back(n.path() + " " + r.sddl);
    return Ok();
  };
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  ASSERT_FALSE(written.empty());
  for (const std::string& w : written) EXPECT_EQ(w.find("S-1-5-80"), std::string::npos) << w;
  EXPECT_FALSE(Exists(store::VersionsDir(p)));
  EXPECT_FALSE(Exists(store::LauncherStatusFile(p)));

  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(p), 0755));
  const platform::TreeHooks linked{.ShowsLink = [&](const std::string& path) { return path == p.Data; }};
  hooks.Tree = &linked;
  out.clear();
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  EXPECT_EQ(out.rfind("O serviço não estava instalado; removendo o restante.\nAviso: não foi possível tirar o acesso "
                      "do serviço a " +
                          p.Base + " (a pasta " + p.Data + " é um link",
                      0),
            0u)
      << out;
  EXPECT_TRUE(Exists(store::VersionsDir(p))) << "nothing deleted";
}

// A process of the service's account that outlived its service can still
// turn a folder into a link once the access pass is done: the deletes go
// from Base's handle down and do not enter it.
TEST_F(ServiceInstallTest, UninstallDoesNotEnterADataFolderThatBecameALinkAfterTheAccessWent) {
  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(p), 0755));
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  WriteFileOrFail(store::LauncherStatusFile(p), "{}");
  bool walked = false;
  const platform::TreeHooks linked{.ShowsLink = [&](const std::string& path) { return walked && path == p.Data; }};
  Hooks hooks = MachineHooks();
  hooks.Tree = &linked;
  hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights&) -> Status {
    if (n.path() == store::VersionsDir(p)) walked = true;
    return Ok();
  };
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  EXPECT_EQ(out, "O serviço não estava instalado; removendo o restante.\n"
                 "Aviso: não foi possível apagar " + store::LauncherStatusFile(p) + " (a pasta " + p.Data +
                     " é um link (junção, link simbólico ou ponto de montagem)).\n"
                     "Aviso: não foi possível apagar " + store::UpdateRequestFile(p) + " (a pasta " + p.Data +
                     " é um link (junção, link simbólico ou ponto de montagem)).\n");
  EXPECT_TRUE(Exists(store::LauncherStatusFile(p)));
  EXPECT_FALSE(Exists(store::VersionsDir(p))) << "the versions folder is still reached through Base";
}

// Wine reads back no owner but its own user: the owner of a Base a user
// prepared is given through Hooks.Owner. The rename aside and the fresh
// Base are the file system's own.
TEST_F(ServiceInstallTest, ABaseAnotherUserPreparedGoesAsideUnreadForAFreshTree) {
  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(p), 0755));
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(store::VersionsDir(p), "6.6.6"), 0755));
  const std::string planted = R"({"current":"6.6.6","lastSeenPublished":"9999-01-01T00:00:00Z"})";
  WriteFileOrFail(platform::JoinPath(store::VersionsDir(p), "state.json"), planted);
  WriteFileOrFail(platform::JoinPath(store::VersionsDir(p), "6.6.6\\winhttp.dll"), "MZ");
  const std::string foreign = "S-1-5-21-1-2-3-1001";
  const std::string aside = platform::JoinPath(d.Join("PD"), "KelvoGateway.recusada-20261218T035000Z");
  std::vector<std::string> owners, written;
  InstallOptions o = Options();
  o.hooks.Owner = [&](const platform::Node& n) -> Result<std::string> {
    owners.push_back(n.path());
    return foreign;
  };
  o.hooks.Clock = [] {
    return Instant::FromCivil(CivilTime{.year = 2026, .month = 12, .day = 18, .hour = 3, .minute = 50}, 0);
  };
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights&) -> Status {
    written.push_back(n.path());
    return Ok();
  };
  auto before = o.BeforeInstall;
  o.BeforeInstall = [&](const store::Paths& paths) -> Status {
    EXPECT_FALSE(Exists(platform::JoinPath(store::VersionsDir(paths), "state.json"))) << "nothing of theirs is read";
    return before(paths);
  };
  auto r = Install(o);
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;
  EXPECT_EQ(owners, std::vector<std::string>{p.Base});
  EXPECT_EQ(out.rfind("Aviso: a pasta " + p.Base + " foi preparada por outro usuário (dono " + foreign +
                          "); ela foi renomeada para " + aside + " e não será usada.\n",
                      0),
            0u)
      << out;
  // The log the administrator reads next tells it too, in the fresh tree.
  const std::string log = ReadFileOrFail(platform::JoinPath(p.Logs, "launcher.log"));
  EXPECT_NE(log.find("level=WARN msg=\"pasta de dados preparada por outro usuário renomeada\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("renomeada=" + aside), std::string::npos) << log;
  EXPECT_EQ(ReadFileOrFail(platform::JoinPath(aside, "versions\\state.json")), planted);
  EXPECT_TRUE(Exists(platform::JoinPath(aside, "versions\\6.6.6\\winhttp.dll")));
  EXPECT_EQ(testutil::ListDir(store::VersionsDir(p)), std::vector<std::string>{});
  for (const std::string& w : written) EXPECT_NE(w.rfind(aside, 0), 0u) << "the old tree is never walked: " << w;
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);
}

// Something holds the prepared folder open without delete sharing (Wine
// renames it anyway, so the seam refuses): nothing at all changes.
TEST_F(ServiceInstallTest, ABaseThatCannotBeSetAsideStopsTheInstallationBeforeAnythingChanges) {
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  InstallOptions o = Options();
  o.hooks.Owner = [](const platform::Node&) -> Result<std::string> { return std::string("S-1-5-21-1-2-3-1001"); };
  o.hooks.MoveAside = [](platform::Node& base, const platform::Node&, const std::string&) -> Status {
    return Fail(platform::SysError("rename " + base.path(), ERROR_SHARING_VIOLATION));
  };
  std::vector<std::string> written;
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights&) -> Status {
    written.push_back(n.path());
    return Ok();
  };
  auto r = Install(o);
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_EQ(m.rfind("a pasta " + p.Base + " foi preparada por outro usuário (dono S-1-5-21-1-2-3-1001) e não pôde ser "
                    "renomeada: rename " + p.Base + ": ",
                    0),
            0u)
      << m;
  EXPECT_TRUE(m.ends_with(". Nada foi alterado; reinicie a máquina (para fechar o que a mantém aberta) e rode a "
                          "instalação de novo"))
      << m;
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(events.empty()) << "the pre-download never ran";
  EXPECT_TRUE(tools.Runs().empty());
  EXPECT_FALSE(Service(ServiceDefinition(""), noop()).Query().has_value());
  EXPECT_FALSE(Exists(LauncherPath()));
  EXPECT_EQ(testutil::ListDir(d.Join("PD")), std::vector<std::string>{"KelvoGateway"});
  EXPECT_EQ(out, "");
}

// The old service runs on while the caller's first step fails: the tree
// was taken without it, and it gets its access back to go on as it was.
TEST_F(ServiceInstallTest, AFailureWhileTheOldServiceRunsGivesItsAccessBack) {
  ASSERT_TRUE(Install(Options()));
  ASSERT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);
  std::vector<std::string> passes;
  InstallOptions o = Options();
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
    if (n.path() == p.Base) passes.push_back(r.sddl.find("S-1-5-80-") != std::string::npos ? "with" : "without");
    return Ok();
  };
  o.BeforeInstall = [](const store::Paths&) -> Status { return Fail(Error::New("sem rede")); };
  auto r = Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sem rede");
  EXPECT_EQ(passes, (std::vector<std::string>{"without", "with"}));
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);
}

// KELVO_GATEWAY_HOME names a folder the service never uses.
TEST_F(ServiceInstallTest, KelvoGatewayHomeIsRefusedBeforeAnythingChanges) {
  const testutil::ScopedEnv chosen{"KELVO_GATEWAY_HOME", d.Join("casa")};
  const std::string named = "KELVO_GATEWAY_HOME está definida (" + d.Join("casa") +
                            "): o serviço não usaria essa pasta; apague a variável para ";
  auto r = Install(Options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), named + "instalar");
  auto u = Uninstall([this](std::string_view s) { out += s; }, MachineHooks());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), named + "desinstalar");
  EXPECT_FALSE(Exists(p.Base));
  EXPECT_FALSE(Exists(d.Join("casa")));
  EXPECT_TRUE(tools.Runs().empty());
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kelvo::svc
