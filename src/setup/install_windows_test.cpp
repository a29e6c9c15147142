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

// A clock that moves only when the commit loop sleeps, so that the time
// limits below never depend on the machine's speed.
Hooks OwnClock(Hooks hooks = {}) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  hooks.Now = [now] { return *now; };
  hooks.Sleep = [now](Duration d) { *now += d; };
  return hooks;
}

// That clock, and renames that fail.
Hooks FailingRenames() {
  return OwnClock({.Rename = [](const std::string&, const std::string&) -> Status {
    return Fail(Error::New("arquivo em uso"));
  }});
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
  ASSERT_TRUE(replaceServiceWithin(probe, staged, final, 1s, OwnClock()));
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
  ASSERT_TRUE(replaceServiceWithin(probe, staged, final, kCommitTimeLimit, OwnClock()));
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

  InstallOptions Options() {
    Hooks hooks = tools.hooks();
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
  const testutil::ScopedEnv programData{"ProgramData", d.Join("PD")};
  const testutil::ScopedEnv home{"KELVO_GATEWAY_HOME", d.Join("home")};
  ServiceGone gone;
  std::vector<std::string> events;
  std::string out;
};

TEST_F(ServiceInstallTest, RunsEveryStepInOrderThenUninstallKeepsTheData) {
  const store::Paths p = store::DefaultPaths();
  (void)platform::MkdirAll(platform::JoinPath(d.Join("PF"), "KelvoGateway"), 0755);
  WriteFileOrFail(platform::JoinPath(d.Join("PF"), "KelvoGateway\\vesk-server.exe"), "velho");
  auto r = Install(Options());
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;

  const std::string launcher = LauncherPath();
  EXPECT_EQ(launcher, d.Join("PF") + "\\KelvoGateway\\kelvo-gateway-launcher.exe");
  EXPECT_EQ(*fileSHA256(launcher), *fileSHA256(LauncherExe()));
  EXPECT_FALSE(Exists(launcher + ".new"));
  EXPECT_EQ(events, (std::vector<std::string>{"before-install " + p.Base, "before-start after 8 tools"}));
  const auto runs = tools.Runs();
  ASSERT_EQ(runs.size(), 9u);
  EXPECT_EQ(runs[0].program, "sc.exe");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"sidtype", "KelvoGateway", "unrestricted"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"privs", "KelvoGateway", "SeChangeNotifyPrivilege"}));
  EXPECT_EQ(runs[2].program, "icacls.exe");
  EXPECT_EQ(runs[2].args[0], p.Base);
  EXPECT_EQ(runs[7].args[0], store::VersionsDir(p));
  for (size_t i = 2; i < 8; ++i) EXPECT_EQ(runs[i].args.back(), "/L") << "a link is changed itself, never its target";
  EXPECT_EQ(runs[8].program, "powershell.exe");
  EXPECT_EQ(RegisteredAs("KelvoGateway"), std::make_pair("\"" + launcher + "\" run", std::string(kServiceAccount)));
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);
  ExpectNineValues(launcher);
  const std::string lnk = startMenuShortcutPath();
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
  Hooks elsewhere = tools.hooks();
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
// through them where the file system has a folder.
TEST_F(ServiceInstallTest, TheDataTreeIsTheInstallationsBeforeAnythingIsWrittenInIt) {
  const store::Paths p = store::DefaultPaths();
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  WriteFileOrFail(platform::JoinPath(p.Data, "left.json"), "{}");
  std::vector<std::string> written;
  InstallOptions o = Options();
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
    written.push_back(n.path() + " " + r.sddl);
    return Ok();
  };
  auto before = o.BeforeInstall;
  o.BeforeInstall = [&](const store::Paths& paths) {
    events.push_back("rights before the first step: " + std::to_string(written.size()));
    return before(paths);
  };
  auto r = Install(o);
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "rights before the first step: 7");
  const FolderRights base = baseRights(true);
  ASSERT_EQ(written.size(), 14u) << "the whole tree, again before icacls";
  EXPECT_EQ(written[0], p.Base + " " + nodeRights(base, true).sddl);
  EXPECT_EQ(written[3], p.Data + " " + nodeRights(layoutRights(base, true, 0750), true).sddl);
  EXPECT_EQ(written[4], platform::JoinPath(p.Data, "left.json") + " " +
                            nodeRights(inheritedRights(layoutRights(base, true, 0750)), false).sddl);
}

TEST_F(ServiceInstallTest, ALinkInTheLayoutStopsTheInstallationBeforeAnythingChanges) {
  const store::Paths p = store::DefaultPaths();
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
  const store::Paths p = store::DefaultPaths();
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(store::VersionsDir(p), "1.0.0"), 0755));
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  WriteFileOrFail(store::LauncherStatusFile(p), "{}");
  std::vector<std::string> written;
  Hooks hooks = tools.hooks();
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

TEST_F(ServiceInstallTest, AFailedPrivilegeStepLeavesTheServiceStoppedAndRightsAlone) {
  tools.FailOn("privs", "[SC] ChangeServiceConfig2 FALHOU 87\n");
  auto r = Install(Options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "sc.exe privs KelvoGateway SeChangeNotifyPrivilege: exit status 1: [SC] ChangeServiceConfig2 FALHOU 87");
  EXPECT_EQ(tools.Runs().size(), 2u) << "no icacls after the failure";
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
  Hooks hooks = tools.hooks();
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
  Hooks hooks = tools.hooks();
  hooks.CurrentExecutable = [launcher] { return Result<std::string>(launcher); };
  platformUninstallCleanup([this](std::string_view s) { out += s; }, hooks);
  EXPECT_EQ(out, Sprintf("Aviso: apague %s manualmente (o caminho %q tem o caractere \"%%\", que o cmd.exe "
                         "interpretaria; a limpeza não foi iniciada).\n",
                         InstallDir(), launcher));
  EXPECT_TRUE(tools.Runs().empty()) << "no cmd.exe started";
  EXPECT_TRUE(Exists(launcher));
}

TEST_F(ServiceInstallTest, AVersionsFolderHeldOpenIsTriedTenTimesThenWarned) {
  const store::Paths p = store::DefaultPaths();
  const std::string held = platform::JoinPath(store::VersionsDir(p), "1.0.0\\kelvo-gateway.exe");
  ASSERT_TRUE(platform::MkdirAll(platform::DirName(held), 0755));
  WriteFileOrFail(held, "gw");
  platform::UniqueFileHandle open(CreateFileW(platform::Widen(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(open);
  std::vector<Duration> pauses;
  Hooks hooks = tools.hooks();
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
