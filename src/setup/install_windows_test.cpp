#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/build_info.h"
#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "setup/cleanup_cmd.h"
#include "setup/data_tree.h"
#include "setup/install.h"
#include "setup/install_files.h"
#include "setup/shortcut.h"
#include "setup/uninstall.h"
#include "setup/uninstall_entry.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/standin_tools.h"
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

using namespace std::chrono_literals;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// The launcher built beside the tests, as Wine sees it (Unix root = Z:).
std::string LauncherExe() {
  std::string path = "Z:" KELVO_BIN_DIR "/kelvo-gateway-launcher.exe";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

bool Exists(const std::string& path) { return platform::Lstat(path).has_value(); }

std::optional<std::string> RegString(const char* name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(kUninstallKey).c_str(), platform::Widen(name).c_str(),
                   RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return platform::Narrow(buf);
}

std::optional<DWORD> RegDword(const char* name) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(kUninstallKey).c_str(), platform::Widen(name).c_str(),
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// The registered service's executable line and account.
std::pair<std::string, std::string> RegisteredAs(const std::string& name) {
  platform::UniqueServiceHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  platform::UniqueServiceHandle s(OpenServiceW(m.get(), platform::Widen(name).c_str(), SERVICE_QUERY_CONFIG));
  if (!s) return {};
  std::vector<BYTE> buf(8192);
  DWORD needed = 0;
  if (!QueryServiceConfigW(s.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                           static_cast<DWORD>(buf.size()), &needed)) {
    return {};
  }
  auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  return {platform::Narrow(qc->lpBinaryPathName), platform::Narrow(qc->lpServiceStartName)};
}

// Leaves no KelvoGateway service behind, whatever a test did.
struct ServiceGone {
  ServiceGone() { Clear(); }
  ~ServiceGone() { Clear(); }
  static void Clear() {
    Service s(ServiceDefinition(""), noop());
    (void)s.Stop();
    (void)s.Remove();
    testutil::WaitUntil([&] { return !s.Query().has_value(); }, 10s);
  }
};

void ExpectNineValues(const std::string& launcher) {
  EXPECT_EQ(RegString("DisplayName"), "Kelvo Gateway");
  EXPECT_EQ(RegString("Publisher"), "Kelvo");
  EXPECT_EQ(RegString("Comments"),
            "Conecta a rede local ao kelvo: consultas a bancos de dados e requisições HTTP, dentro das permissões "
            "definidas nesta máquina.");
  EXPECT_EQ(RegString("DisplayVersion"), std::string(build::kLauncherVersion));
  EXPECT_EQ(RegString("UninstallString"), "\"" + launcher + "\" uninstall");
  EXPECT_EQ(RegString("DisplayIcon"), launcher + ",0");
  EXPECT_EQ(RegString("InstallLocation"), platform::DirName(launcher));
  EXPECT_EQ(RegDword("NoModify"), 1u);
  EXPECT_EQ(RegDword("NoRepair"), 1u);
}

TEST(UninstallEntry, WritesNineValuesOverwritesAndDeletes) {
  ASSERT_TRUE(writeUninstallEntry("D:\\Old\\kelvo-gateway-launcher.exe"));
  const std::string launcher = "C:\\Program Files\\D'Angelo\\kelvo-gateway-launcher.exe";
  ASSERT_TRUE(writeUninstallEntry(launcher));
  ExpectNineValues(launcher);

  ASSERT_TRUE(deleteUninstallEntry());
  EXPECT_EQ(RegString("DisplayName"), std::nullopt);
  auto again = deleteUninstallEntry();
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsNotExist(again.error())) << again.error().message();
}

// A clock that moves only when the commit loop sleeps, and renames that fail.
Hooks FailingRenames() {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return Hooks{
      .Rename = [](const std::string&, const std::string&) -> Status {
        return Fail(Error::New("arquivo em uso"));
      },
      .Now = [now] { return *now; },
      .Sleep = [now](Duration d) { *now += d; },
  };
}

// The real service manager with the built launcher registered as the
// service: each state of the old service meets a commit that works or not.
TEST(ReplaceServiceWithin, UndoesOnlyWhatItChanged) {
  if (!Exists(LauncherExe())) GTEST_SKIP() << "launcher not built";
  ServiceGone gone;
  TempDir d;
  const std::string final = d.Join("kelvo-gateway-launcher.exe"), staged = final + ".new";
  const Service probe(ServiceDefinition(""), noop());
  Service registered(ServiceDefinition(LauncherExe()), noop());
  const std::string failed = "falha ao substituir " + final + " (lançador em execução?): arquivo em uso";

  // Nothing registered: the commit alone.
  WriteFileOrFail(staged, "v1");
  ASSERT_TRUE(replaceServiceWithin(probe, staged, final, 1s));
  EXPECT_EQ(ReadFileOrFail(final), "v1");
  EXPECT_FALSE(Exists(staged));

  // Registered and stopped: a failed commit leaves it stopped.
  ASSERT_TRUE(registered.Register());
  WriteFileOrFail(staged, "v2");
  auto r = replaceServiceWithin(probe, staged, final, 1s, FailingRenames());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), failed);
  EXPECT_FALSE(Exists(staged));
  EXPECT_EQ(probe.Query(), State::kStopped);

  // Running: a failed commit starts the old service again.
  ASSERT_TRUE(registered.Start());
  WriteFileOrFail(staged, "v2");
  r = replaceServiceWithin(probe, staged, final, 1s, FailingRenames());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), failed + " (o serviço anterior voltou a rodar)");
  EXPECT_FALSE(Exists(staged));
  EXPECT_EQ(probe.Query(), State::kRunning);
  EXPECT_EQ(ReadFileOrFail(final), "v1");

  // Running, and the commit works: stopped, replaced and unregistered.
  WriteFileOrFail(staged, "v3");
  ASSERT_TRUE(replaceServiceWithin(probe, staged, final, 15s));
  EXPECT_EQ(ReadFileOrFail(final), "v3");
  EXPECT_TRUE(testutil::WaitUntil([&] { return !probe.Query().has_value(); }, 10s));
  auto q = probe.Query();
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().Is(ErrNotInstalled));
}

// A machine of our own: Program Files, ProgramData and the data folders in
// a temporary folder, the outside tools as recording stand-ins, the built
// launcher as the running executable.
class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(LauncherExe())) GTEST_SKIP() << "launcher not built";
  }
  void TearDown() override { (void)deleteUninstallEntry(); }

  // The recording tools, and ProgramData (data tree and shortcut) in the
  // temporary folder.
  Hooks MachineHooks() const {
    Hooks h = tools.hooks();
    h.ProgramData = d.Join("PD");
    return h;
  }

  InstallOptions Options() {
    Hooks hooks = MachineHooks();
    hooks.CurrentExecutable = [] { return Result<std::string>(LauncherExe()); };
    return InstallOptions{
        .BeforeInstall = [this](const store::Paths& p) -> Status {
          events.push_back("before-install " + p.Base);
          return Ok();
        },
        .BeforeStart = [this](const store::Paths& p) -> Status {
          events.push_back("before-start after " + std::to_string(tools.Runs().size()) + " tools");
          EXPECT_TRUE(Exists(store::VersionsDir(p)));
          EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kStopped);
          return Ok();
        },
        .Out = [this](std::string_view s) { out += s; },
        .hooks = hooks,
    };
  }

  TempDir d;
  testutil::StandinTools tools;
  const testutil::ScopedEnv programFiles{"ProgramFiles", d.Join("PF")};
  const testutil::ScopedEnv home{"KELVO_GATEWAY_HOME", std::nullopt};
  const store::Paths p = MachineLayout(MachineHooks());
  ServiceGone gone;
  std::vector<std::string> events;
  std::string out;
};

TEST_F(ServiceInstallTest, RunsEveryStepInOrderThenUninstallKeepsTheData) {
  (void)platform::MkdirAll(platform::JoinPath(d.Join("PF"), "KelvoGateway"), 0755);
  WriteFileOrFail(platform::JoinPath(d.Join("PF"), "KelvoGateway\\vesk-server.exe"), "velho");
  auto r = Install(Options());
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;

  const std::string launcher = LauncherPath();
  EXPECT_EQ(launcher, d.Join("PF") + "\\KelvoGateway\\kelvo-gateway-launcher.exe");
  EXPECT_EQ(*fileSHA256(launcher), *fileSHA256(LauncherExe()));
  EXPECT_FALSE(Exists(launcher + ".new"));
  EXPECT_EQ(p.Base, platform::JoinPath(d.Join("PD"), "KelvoGateway"));
  EXPECT_EQ(events, (std::vector<std::string>{"before-install " + p.Base, "before-start after 2 tools"}));
  // The data tree's passes give the rights: no icacls.
  const auto runs = tools.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].program, "sc.exe");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"sidtype", "KelvoGateway", "unrestricted"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"privs", "KelvoGateway", "SeChangeNotifyPrivilege"}));
  EXPECT_EQ(runs[2].program, "powershell.exe");
  for (const testutil::ToolRun& run : runs) {
    EXPECT_TRUE(samePath(run.cwd, tools.dir())) << run.program << " works in the system folder: " << run.cwd;
  }
  EXPECT_EQ(RegisteredAs("KelvoGateway"), std::make_pair("\"" + launcher + "\" run", std::string(kServiceAccount)));
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);
  ExpectNineValues(launcher);
  const std::string lnk = startMenuShortcutPath(MachineHooks());
  EXPECT_EQ(static_cast<unsigned char>(ReadFileOrFail(lnk)[21]), 0x20);
  const std::string legacy = platform::JoinPath(d.Join("PF"), "KelvoGateway\\vesk-server.exe");
  EXPECT_EQ(out, "Removido o executável antigo " + legacy + " (as versões ficam agora em " + store::VersionsDir(p) +
                     ").\n" + "Serviço KelvoGateway instalado e iniciado (conta NT SERVICE\\KelvoGateway, lançador " +
                     launcher + ", dados em " + p.Base + ").\n" + "Atalho criado: " + lnk +
                     " (abre a tela local como administrador).\n");

  // Again, over the running service.
  out.clear();
  r = Install(Options());
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);

  WriteFileOrFail(platform::JoinPath(store::VersionsDir(p), "state.json"), "{}");
  WriteFileOrFail(platform::JoinPath(p.Config, "config.json"), "{}");
  out.clear();
  Hooks elsewhere = MachineHooks();
  elsewhere.CurrentExecutable = [] { return Result<std::string>(LauncherExe()); };
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, elsewhere));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(Service(ServiceDefinition(""), noop()).Query().has_value());
  for (const std::string& gonePath : {lnk, launcher, InstallDir(), store::VersionsDir(p)}) {
    EXPECT_FALSE(Exists(gonePath)) << gonePath;
  }
  EXPECT_EQ(RegString("DisplayName"), std::nullopt);
  for (const std::string& kept : {p.Base, p.Config, p.Logs, p.Data, p.Vesk}) EXPECT_TRUE(Exists(kept)) << kept;
  EXPECT_EQ(ReadFileOrFail(platform::JoinPath(p.Config, "config.json")), "{}");

  out.clear();
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, elsewhere));
  EXPECT_EQ(out, "O serviço não estava instalado; removendo o restante.\n");
}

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

TEST_F(ServiceInstallTest, AFailedPrivilegeStepLeavesTheServiceStoppedAndRightsAlone) {
  tools.FailOn("privs", "[SC] ChangeServiceConfig2 FALHOU 87\n");
  InstallOptions o = Options();
  std::vector<std::string> written;
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
    written.push_back(n.path() + " " + r.sddl);
    return Ok();
  };
  auto r = Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "sc.exe privs KelvoGateway SeChangeNotifyPrivilege: exit status 1: [SC] ChangeServiceConfig2 FALHOU 87");
  EXPECT_EQ(tools.Runs().size(), 2u) << "nothing after the failing step";
  for (const std::string& w : written) EXPECT_EQ(w.find("S-1-5-80-"), std::string::npos) << "no grant: " << w;
  EXPECT_EQ(events.size(), 1u) << "BeforeStart never ran";
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kStopped);
  EXPECT_TRUE(Exists(LauncherPath()));
}

TEST_F(ServiceInstallTest, ShortcutAndEntryProblemsAreOnlyWarnings) {
  tools.LinkKind("short");
  ASSERT_TRUE(Install(Options()));
  EXPECT_NE(out.find("Aviso: não foi possível criar o atalho no Menu Iniciar (atalho criado em formato inesperado).\n"),
            std::string::npos)
      << out;
}

TEST_F(ServiceInstallTest, TheInstalledLauncherRemovingItselfLeavesItToADetachedCleanup) {
  const std::string launcher = LauncherPath();
  ASSERT_TRUE(platform::MkdirAll(InstallDir(), 0755));
  WriteFileOrFail(launcher, "launcher");
  Hooks hooks = MachineHooks();
  hooks.CurrentExecutable = [launcher] { return Result<std::string>(launcher); };
  platformUninstallCleanup([this](std::string_view s) { out += s; }, hooks);
  ASSERT_TRUE(testutil::WaitUntil([&] { return !tools.Runs().empty(); }, 20s));
  const auto runs = tools.Runs();
  EXPECT_EQ(runs[0].program, "cmd.exe");
  auto line = uninstallCleanupCmdLine(launcher, InstallDir(), tools.dir());
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(runs[0].raw, *line);
  EXPECT_NE(runs[0].raw.find("& \"" + tools.dir() + "\\ping.exe\" -n 3 127.0.0.1 >nul)"), std::string::npos)
      << "ping by its full path in the system folder: " << runs[0].raw;
  EXPECT_TRUE(samePath(runs[0].cwd, tools.dir())) << "works in the system folder, not ours: " << runs[0].cwd;
  EXPECT_TRUE(Exists(launcher)) << "left for the clean-up, which runs after this process";
  EXPECT_EQ(out, "");
}

// A folder name that cmd.exe would expand never reaches it: the clean-up is
// not started and the user is told to delete the folder.
TEST_F(ServiceInstallTest, ACleanupPathThatCmdWouldExpandIsRefused) {
  const testutil::ScopedEnv odd{"ProgramFiles", d.Join("P%PATH%F")};
  const std::string launcher = LauncherPath();
  ASSERT_TRUE(platform::MkdirAll(InstallDir(), 0755));
  WriteFileOrFail(launcher, "launcher");
  Hooks hooks = MachineHooks();
  hooks.CurrentExecutable = [launcher] { return Result<std::string>(launcher); };
  platformUninstallCleanup([this](std::string_view s) { out += s; }, hooks);
  EXPECT_EQ(out, Sprintf("Aviso: apague %s manualmente (o caminho %q tem o caractere \"%%\", que o cmd.exe "
                         "interpretaria; a limpeza não foi iniciada).\n",
                         InstallDir(), launcher));
  EXPECT_TRUE(tools.Runs().empty()) << "no cmd.exe started";
  EXPECT_TRUE(Exists(launcher));
}

TEST_F(ServiceInstallTest, AVersionsFolderHeldOpenIsTriedTenTimesThenWarned) {
  const std::string held = platform::JoinPath(store::VersionsDir(p), "1.0.0\\kelvo-gateway.exe");
  ASSERT_TRUE(platform::MkdirAll(platform::DirName(held), 0755));
  WriteFileOrFail(held, "gw");
  platform::UniqueFileHandle open(CreateFileW(platform::Widen(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(open);
  std::vector<Duration> pauses;
  Hooks hooks = MachineHooks();
  hooks.Sleep = [&](Duration d) { pauses.push_back(d); };
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  EXPECT_EQ(pauses, std::vector<Duration>(10, 1s));
  EXPECT_EQ(out.rfind("O serviço não estava instalado; removendo o restante.\nAviso: não foi possível apagar " +
                          store::VersionsDir(p) + " (",
                      0),
            0u)
      << out;

  open.reset();
  pauses.clear();
  out.clear();
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  EXPECT_TRUE(pauses.empty());
  EXPECT_FALSE(Exists(store::VersionsDir(p)));
}

}  // namespace
}  // namespace kelvo::svc
