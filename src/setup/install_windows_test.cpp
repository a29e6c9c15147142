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
#include "setup/install.h"
#include "setup/install_files.h"
#include "setup/shortcut.h"
#include "setup/uninstall.h"
#include "setup/uninstall_entry.h"
#include "support/event_recorder.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/service_install_fixture.h"
#include "svc/standin_tools.h"
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

using namespace std::chrono_literals;
using testutil::Exists;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::LauncherExe;
using testutil::ServiceGone;
using testutil::EventMessageFile;
using testutil::ServiceInstallTest;
using testutil::WriteFileOrFail;


// Gives nullopt on every failed read: a missing key or value, another type than REG_SZ, or text
// too long for the buffer. The tests therefore compare with nullopt to see that the entry is gone.
std::optional<std::string> RegString(const char* name) {
  wchar_t buf[1024];
  // The size is in bytes, not characters: 2048 for these 1024 wide characters.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(kUninstallKey).c_str(), platform::Widen(name).c_str(),
                   RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // RegGetValueW ends the string with a null even when the stored data lacks one, so the buffer
  // can be read without looking at size.
  return platform::Narrow(buf);
}

// The type filter matters here too: a number stored as text gives nullopt, not a converted value.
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
  // A service that can't be opened or queried gives two empty strings, which match no expected
  // registration.
  if (!s) return {};
  // The query writes the structure first and its strings behind it in the same buffer. The
  // pointers in qc lead into buf, so both texts are converted before it goes.
  std::vector<BYTE> buf(8192);
  DWORD needed = 0;
  if (!QueryServiceConfigW(s.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                           static_cast<DWORD>(buf.size()), &needed)) {
    return {};
  }
  auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  return {platform::Narrow(qc->lpBinaryPathName), platform::Narrow(qc->lpServiceStartName)};
}

// Takes the launcher's bare path and derives the rest. The uninstall command needs quotes around
// the path because it may hold spaces, as in "C:\Program Files"; the icon value is the unquoted
// path followed by ",0".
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
  // A first entry with another path, so that the check below fails if any value that depends on
  // the path survives the second write.
  ASSERT_TRUE(writeUninstallEntry("D:\\Old\\kelvo-gateway-launcher.exe"));
  // The space and the apostrophe must both reach the registry unchanged.
  const std::string launcher = "C:\\Program Files\\D'Angelo\\kelvo-gateway-launcher.exe";
  ASSERT_TRUE(writeUninstallEntry(launcher));
  ExpectNineValues(launcher);

  ASSERT_TRUE(deleteUninstallEntry());
  EXPECT_EQ(RegString("DisplayName"), std::nullopt);
  // Deleting twice is an error, but one a caller can tell apart as "does not exist".
  auto again = deleteUninstallEntry();
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::IsNotExist(again.error())) << again.error().message();
}

// A clock that moves only when the commit loop sleeps, so that the time
// limits below never depend on the machine's speed.
Hooks OwnClock(Hooks hooks = {}) {
  // Held by shared pointer, because both lambdas, and every copy made of the hooks, must see the
  // same time. It starts at the clock's epoch, and a Sleep of 1s moves Now by exactly 1s without
  // waiting.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  hooks.Now = [now] { return *now; };
  hooks.Sleep = [now](Duration d) { *now += d; };
  return hooks;
}

// That clock, and renames that fail.
Hooks FailingRenames() {
  // Only Rename is set here; OwnClock keeps it and fills in Now and Sleep. The error text comes
  // back at the end of the expected messages below.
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
  // Both objects stand for the same service: `registered` names the real launcher and is used to
  // register and start it, while `probe`, without an executable, only looks at the state and is
  // handed to the replacement.
  const Service probe(ServiceDefinition(""), noop());
  Service registered(ServiceDefinition(LauncherExe()), noop());
  // The message common to both failures; the running case adds a note that the old service is
  // back.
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
  // The staged file is removed after a failure as well, so each case below writes its own.
  EXPECT_FALSE(Exists(staged));
  EXPECT_EQ(probe.Query(), State::kStopped);

  // Running: a failed commit starts the old service again.
  ASSERT_TRUE(registered.Start());
  WriteFileOrFail(staged, "v2");
  r = replaceServiceWithin(probe, staged, final, 1s, FailingRenames());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), failed + " (o serviço anterior voltou a rodar)");
  EXPECT_FALSE(Exists(staged));
  // This state and the note in the message go together: the stopped case above had neither.
  EXPECT_EQ(probe.Query(), State::kRunning);
  // Neither failed commit touched the installed file, so it still holds the first case's content.
  EXPECT_EQ(ReadFileOrFail(final), "v1");

  // Running, and the commit works: stopped, replaced and unregistered.
  WriteFileOrFail(staged, "v3");
  ASSERT_TRUE(replaceServiceWithin(probe, staged, final, kCommitTimeLimit, OwnClock()));
  EXPECT_EQ(ReadFileOrFail(final), "v3");
  // Windows drops a deleted service only when it has stopped and its last handle is closed, so
  // this waits for up to ten seconds instead of asking once.
  EXPECT_TRUE(testutil::WaitUntil([&] { return !probe.Query().has_value(); }, 10s));
  auto q = probe.Query();
  ASSERT_FALSE(q);
  // Query has no value after any failure; the error shows that the service is really gone and not
  // merely unreadable.
  EXPECT_TRUE(q.error().Is(ErrNotInstalled));
}

TEST_F(ServiceInstallTest, RunsEveryStepInOrderThenUninstallKeepsTheData) {
  (void)platform::MkdirAll(platform::JoinPath(d.Join("PF"), "KelvoGateway"), 0755);
  // An executable from the old layout, which the install must remove and report in the first line
  // of its output.
  WriteFileOrFail(platform::JoinPath(d.Join("PF"), "KelvoGateway\\vesk-server.exe"), "velho");
  auto r = Install(Options());
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;

  const std::string launcher = LauncherPath();
  EXPECT_EQ(launcher, d.Join("PF") + "\\KelvoGateway\\kelvo-gateway-launcher.exe");
  EXPECT_EQ(*fileSHA256(launcher), *fileSHA256(LauncherExe()));
  EXPECT_FALSE(Exists(launcher + ".new"));
  EXPECT_EQ(p.Base, platform::JoinPath(d.Join("PD"), "KelvoGateway"));
  // The order is the point: before-start comes after the two sc.exe calls, so the service's SID
  // type and privileges are set before it first runs. PowerShell, the third tool, comes later.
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
  // Byte 21 is the second byte of LinkFlags, so 0x20 in it is 0x2000 in the whole field, the
  // run-as-administrator flag.
  EXPECT_EQ(static_cast<unsigned char>(ReadFileOrFail(lnk)[21]), 0x20);
  const std::string legacy = platform::JoinPath(d.Join("PF"), "KelvoGateway\\vesk-server.exe");
  // The whole output is compared, so an unexpected warning fails the test as well.
  EXPECT_EQ(out, "Removido o executável antigo " + legacy + " (as versões ficam agora em " + store::VersionsDir(p) +
                     ").\n" + "Serviço KelvoGateway instalado e iniciado (conta NT SERVICE\\KelvoGateway, lançador " +
                     launcher + ", dados em " + p.Base + ").\n" + "Atalho criado: " + lnk +
                     " (abre a tela local como administrador).\n");
  EXPECT_EQ(EventMessageFile(), launcher) << "Event Viewer finds the texts in the installed launcher";
  EXPECT_EQ(eventLog->Lines(),
            std::vector<std::string>{"40 info " + std::string(build::kLauncherVersion) + "|" + launcher});
  EXPECT_EQ(eventLog->registered, std::vector<bool>{true});

  // Again, over the running service.
  out.clear();
  r = Install(Options());
  ASSERT_TRUE(r) << r.error().message() << "\n" << out;
  EXPECT_EQ(Service(ServiceDefinition(""), noop()).Query(), State::kRunning);

  // One file goes into a folder that uninstalling removes and one into a folder it keeps; both are
  // checked below.
  WriteFileOrFail(platform::JoinPath(store::VersionsDir(p), "state.json"), "{}");
  WriteFileOrFail(platform::JoinPath(p.Config, "config.json"), "{}");
  out.clear();
  Hooks elsewhere = MachineHooks();
  // The uninstall runs as the built launcher, not the installed copy, so it can delete that copy
  // itself without a detached clean-up.
  elsewhere.CurrentExecutable = [] { return Result<std::string>(LauncherExe()); };
  elsewhere.EventLog = eventLog;
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, elsewhere));
  EXPECT_EQ(out, "");
  EXPECT_EQ(eventLog->Lines().back(), "41 info");
  // A 40 for each install and a 41 for the uninstall make three.
  EXPECT_EQ(eventLog->Count("4"), 3) << "installed twice, removed once";
  EXPECT_EQ(eventLog->registered.back(), true) << "the last event goes out while the source names its texts";
  EXPECT_EQ(EventMessageFile(), std::nullopt);
  EXPECT_FALSE(Service(ServiceDefinition(""), noop()).Query().has_value());
  for (const std::string& gonePath : {lnk, launcher, InstallDir(), store::VersionsDir(p)}) {
    EXPECT_FALSE(Exists(gonePath)) << gonePath;
  }
  EXPECT_EQ(RegString("DisplayName"), std::nullopt);
  // Only the versions folder leaves the data tree; Base and its other folders stay, with the
  // configuration unchanged.
  for (const std::string& kept : {p.Base, p.Config, p.Logs, p.Data, p.Vesk}) EXPECT_TRUE(Exists(kept)) << kept;
  EXPECT_EQ(ReadFileOrFail(platform::JoinPath(p.Config, "config.json")), "{}");

  out.clear();
  // Removing again succeeds with just a notice, so an uninstall can be repeated.
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, elsewhere));
  EXPECT_EQ(out, "O serviço não estava instalado; removendo o restante.\n");
}

TEST_F(ServiceInstallTest, AFailedPrivilegeStepLeavesTheServiceStoppedAndRightsAlone) {
  tools.FailOn("privs", "[SC] ChangeServiceConfig2 FALHOU 87\n");
  InstallOptions o = Options();
  std::vector<std::string> written;
  // Records each change of rights instead of applying it, with the SDDL text so that the accounts
  // in it can be searched.
  o.hooks.SetRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
    written.push_back(n.path() + " " + r.sddl);
    return Ok();
  };
  auto r = Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "sc.exe privs KelvoGateway SeChangeNotifyPrivilege: exit status 1: [SC] ChangeServiceConfig2 FALHOU 87");
  // The two are sidtype, which works, and privs, which fails.
  EXPECT_EQ(tools.Runs().size(), 2u) << "nothing after the failing step";
  // SIDs of service accounts start with S-1-5-80-, so finding none shows that the service got no
  // access to the data.
  for (const std::string& w : written) EXPECT_EQ(w.find("S-1-5-80-"), std::string::npos) << "no grant: " << w;
  EXPECT_EQ(events.size(), 1u) << "BeforeStart never ran";
  // The failure does not undo earlier steps: the service stays registered and the launcher stays
  // in place, but nothing was started.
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
  // Makes the process pass for the installed launcher. Windows does not let a running executable
  // be deleted, hence the separate process.
  hooks.CurrentExecutable = [launcher] { return Result<std::string>(launcher); };
  platformUninstallCleanup([this](std::string_view s) { out += s; }, hooks);
  ASSERT_TRUE(testutil::WaitUntil([&] { return !tools.Runs().empty(); }, 20s));
  const auto runs = tools.Runs();
  EXPECT_EQ(runs[0].program, "cmd.exe");
  auto line = uninstallCleanupCmdLine(launcher, InstallDir(), tools.dir());
  ASSERT_TRUE(line) << line.error().message();
  // Compared as the raw line, since cmd.exe reads its command line by its own quoting rules and
  // split arguments would hide a difference.
  EXPECT_EQ(runs[0].raw, *line);
  // Three pings a second apart make a pause of about two seconds.
  EXPECT_NE(runs[0].raw.find("& \"" + tools.dir() + "\\ping.exe\" -n 3 127.0.0.1 >nul)"), std::string::npos)
      << "ping by its full path in the system folder: " << runs[0].raw;
  // A folder that is some process's working directory can't be removed, so the clean-up must not
  // work in the one it deletes.
  EXPECT_TRUE(samePath(runs[0].cwd, tools.dir())) << "works in the system folder, not ours: " << runs[0].cwd;
  EXPECT_TRUE(Exists(launcher)) << "left for the clean-up, which runs after this process";
  EXPECT_EQ(out, "");
}

// A folder name that cmd.exe would expand never reaches it: the clean-up is
// not started and the user is told to delete the folder.
TEST_F(ServiceInstallTest, ACleanupPathThatCmdWouldExpandIsRefused) {
  // Set before LauncherPath and InstallDir are called, so that both lie under the odd folder.
  // cmd.exe expands %PATH% even between quotes, so quoting the path would not help.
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
  // Share mode 0 keeps everyone else from opening the file, even to delete it, for as long as this
  // handle lives.
  platform::UniqueFileHandle open(CreateFileW(platform::Widen(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(open);
  std::vector<Duration> pauses;
  Hooks hooks = MachineHooks();
  // Notes each pause without waiting, so the ten seconds of retries take no real time.
  hooks.Sleep = [&](Duration d) { pauses.push_back(d); };
  // A versions folder that can't be deleted is no failure of the uninstall, only a warning.
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  EXPECT_EQ(pauses, std::vector<Duration>(10, 1s));
  // Finding the text at position 0 means that the output starts with it. What follows the bracket
  // is left out of the comparison.
  EXPECT_EQ(out.rfind("O serviço não estava instalado; removendo o restante.\nAviso: não foi possível apagar " +
                          store::VersionsDir(p) + " (",
                      0),
            0u)
      << out;

  open.reset();
  pauses.clear();
  out.clear();
  ASSERT_TRUE(Uninstall([this](std::string_view s) { out += s; }, hooks));
  // With the handle closed the first try works, so there is no pause at all.
  EXPECT_TRUE(pauses.empty());
  EXPECT_FALSE(Exists(store::VersionsDir(p)));
}

}  // namespace
}  // namespace kelvo::svc
