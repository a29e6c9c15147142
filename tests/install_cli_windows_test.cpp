// "install" and "uninstall" as an administrator runs them: the built
// launcher started as a program in the throw-away Wine prefix, with the
// machine's own Program Files and ProgramData, the real service manager and
// registry, and recording stand-ins for sc.exe, icacls.exe and PowerShell in
// the system folder. The service it registers really starts and downloads
// its first gateway from a folder of the loopback site.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/build_info.h"
#include "fs/file.h"
#include "fs/path.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/known_folder.h"
#include "platform/utf16_windows.h"
#include "release/manifest.h"
#include "setup/install.h"
#include "setup/install_files.h"
#include "setup/shortcut.h"
#include "setup/uninstall_entry.h"
#include "store/paths.h"
#include "store/state.h"
#include "support/loopback_listener.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "svc/service.h"
#include "svc/standin_tools.h"
#include "svc/svc.h"
#include "update/release_fixture.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;


svc::Service ServiceProbe() { return svc::Service(svc::ServiceDefinition(""), svc::noop()); }

// The folders and files below `dir`, with the text of logs and records, to
// show what a service did.
std::string Tree(const std::string& dir) {
  std::string s;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(platform::ToFsPath(dir), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    s += it->path().string() + "\n";
    const auto ext = it->path().extension();
    if (ext == ".log" || ext == ".json") s += TryReadFile(it->path().string()).value_or("") + "\n";
  }
  return s;
}

// One value of the installed-apps key as the real reg.exe shows it.
std::string RegValue(const std::string& name) {
  auto system = svc::systemDir({});
  if (!system) return "";
  const Finished f = RunToEnd({.program = platform::JoinPath(*system, "reg.exe"),
                               .args = {"query", std::string("HKLM\\") + svc::kUninstallKey, "/v", name}});
  // "    <name>    REG_SZ    <value>"
  const size_t at = f.out.find(name + "    ");
  if (f.code != 0 || at == std::string::npos) return "";
  const size_t type = f.out.find("    ", at + name.size() + 4);
  if (type == std::string::npos) return "";
  const size_t end = f.out.find_first_of("\r\n", type + 4);
  return f.out.substr(type + 4, end == std::string::npos ? std::string::npos : end - type - 4);
}

// One text value of the installed-apps key, as stored.
std::string RegText(const std::string& name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(svc::kUninstallKey).c_str(), platform::Widen(name).c_str(),
                   RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return "";
  }
  return platform::Narrow(buf);
}

class InstallCli : public SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    if (IsSkipped()) return;
    if (!system_.problem().empty()) GTEST_SKIP() << "stand-ins not in place: " << system_.problem();
    Clear();
  }
  void TearDown() override {
    if (site_ != nullptr) Clear();
  }

  // Nothing of an installation left: service, launcher, key, shortcut, Base.
  void Clear() {
    svc::Service s = ServiceProbe();
    (void)s.Stop();
    (void)s.Remove();
    WaitUntil([&] { return !s.Query().has_value(); }, 10s);
    (void)svc::deleteUninstallEntry();
    (void)platform::RemoveFile(svc::startMenuShortcutPath());
    (void)platform::RemoveAll(svc::InstallDir());
    (void)platform::RemoveAll(paths_.Base);
  }

  Finished Run(std::vector<std::string> args, std::optional<std::string> home = std::nullopt) {
    return RunToEnd({.program = BuiltProgram("kelvo-gateway-launcher"),
                     .args = std::move(args),
                     .env = EnvWith({{"KELVO_GATEWAY_HOME", std::move(home)},
                                     {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                                     {"KELVO_GATEWAY_UPDATE_URL", std::nullopt}})},
                    120s);
  }

  // `version` on `channel`, signed with the key test builds trust.
  void Publish(const std::string& channel, const std::string& version) {
    update::Manifest m = BaseManifest(channel, version);
    const std::string gateway = ReadFileOrFail(BuiltProgram("fake-gateway/kelvo-gateway"));
    const std::string vesk = "vesk " + version;
    for (const auto& [name, content] : {std::pair{update::GatewayBinary(build::kPlatformKey), &gateway},
                                        std::pair{update::VeskBinary(build::kPlatformKey), &vesk}}) {
      auto parts = PutParts(siteDir_, "v/" + version + "/" + name, *content, 1 << 20);
      m.Platforms[build::kPlatformKey].Files.push_back(FileRecord(name, *content, "identity", std::move(parts)));
    }
    folder_->Put("channels/" + channel + ".json", BuiltTestKeySigner().Sign(m));
  }

  launcher::State StateFile() const {
    return launcher::LoadState(store::VersionsDir(paths_)).value_or(launcher::State{});
  }

  // The test and the commands it runs see the machine's layout, as the
  // service does. Wine hands services the Public folder as ProgramData
  // where Windows gives every program C:\ProgramData: the commands get that
  // value too, and still meet the service in one folder, the known folder
  // both of them read.
  const ScopedEnv home_{"KELVO_GATEWAY_HOME", std::nullopt};
  const ScopedEnv programData_{"ProgramData", platform::GetEnv("PUBLIC")};
  const store::Paths paths_ = store::MachinePaths();
  StandinTools tools_;
  SystemFolderStandins system_{tools_};
};

TEST_F(InstallCli, InstallsRunsTheServiceAgainAndUninstallKeepsTheData) {
  Publish("beta", "1.0.0");
  const std::string url = folder_->URL();
  Finished f = Run({"install", "--channel", "beta", "--update-url=" + url});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_EQ(f.err, "");
  const std::string launcher = svc::LauncherPath();
  const std::string lnk = svc::startMenuShortcutPath();
  EXPECT_EQ(f.out, "Serviço KelvoGateway instalado e iniciado (conta NT SERVICE\\KelvoGateway, lançador " + launcher +
                       ", dados em " + paths_.Base + ").\n" + "Atalho criado: " + lnk +
                       " (abre a tela local como administrador).\n" +
                       "O lançador vai baixar agora a versão mais recente do gateway. Acompanhe com: "
                       "kelvo-gateway-launcher status\n" +
                       "Para registrar, abra a tela local pelo atalho \"Kelvo Gateway\" do Menu Iniciar.\n");
  EXPECT_EQ(*svc::fileSHA256(launcher), *svc::fileSHA256(BuiltProgram("kelvo-gateway-launcher")));

  EXPECT_EQ(paths_.Base, platform::JoinPath(platform::KnownProgramData().value_or("?"), "KelvoGateway"));
  EXPECT_NE(paths_.Base.rfind(platform::GetEnv("PUBLIC").value_or("?"), 0), 0u) << "not the variable";
  // The rights are the data tree's own passes: no icacls.
  const auto runs = tools_.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"sidtype", "KelvoGateway", "unrestricted"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"privs", "KelvoGateway", "SeChangeNotifyPrivilege"}));
  EXPECT_EQ(runs[2].program, "powershell.exe");
  const std::pair<std::string, std::string> values[] = {
      {"DisplayName", "Kelvo Gateway"},
      {"Publisher", "Kelvo"},
      {"DisplayVersion", build::kLauncherVersion},
      {"UninstallString", "\"" + launcher + "\" uninstall"},
      {"DisplayIcon", launcher + ",0"},
      {"InstallLocation", svc::InstallDir()},
      {"NoModify", "0x1"},
      {"NoRepair", "0x1"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(RegValue(name), value) << name;
  // reg.exe shows text in the console's code page, which has no "õ": the
  // accented value is read through the registry API instead.
  EXPECT_EQ(RegText("Comments"), "Conecta a rede local ao kelvo: consultas a bancos de dados e requisições HTTP, "
                                 "dentro das permissões definidas nesta máquina.");
  EXPECT_TRUE(Exists(lnk));

  // The settings reach the service, which installs its first gateway.
  ASSERT_TRUE(WaitUntil([&] { return StateFile().Current == "1.0.0"; }, 120s)) << Tree(paths_.Base);
  EXPECT_EQ(StateFile().Channel, "beta");
  EXPECT_EQ(StateFile().UpdateURL, url);

  // Again, over the running service.
  f = Run({"install"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_TRUE(WaitUntil([] { return ServiceProbe().Query() == svc::State::kRunning; }, 30s));
  EXPECT_EQ(StateFile().Channel, "beta") << "an install without options keeps the stored settings";

  f = Run({"uninstall"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  const std::string removed =
      "Kelvo Gateway removido. A configuração e as sessões do WhatsApp continuam em " + paths_.Base + "\n";
  EXPECT_EQ(f.out, removed);
  EXPECT_FALSE(ServiceProbe().Query().has_value());
  for (const std::string& gone : {lnk, launcher, svc::InstallDir(), store::VersionsDir(paths_)}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_EQ(RegValue("DisplayName"), "");
  for (const std::string& kept : {paths_.Base, paths_.Config, paths_.Logs, paths_.Data, paths_.Vesk}) {
    EXPECT_TRUE(Exists(kept)) << kept;
  }

  f = Run({"uninstall"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_EQ(f.out, "O serviço não estava instalado; removendo o restante.\n" + removed);
}

// The guided installation as "install --wizard" runs it: the installation's
// lines, dots until the service has its gateway and the screen answers (a
// listener of the test's, named in ui.addr), the gateway's "ui" in the
// foreground, and the wait for Enter, ended here by the end of input.
TEST_F(InstallCli, TheWizardInstallsWaitsAndOpensTheScreen) {
  Publish("beta", "1.0.0");
  auto screen = LoopbackListener::Start("127.0.0.1");
  ASSERT_TRUE(screen) << screen.error().message();
  ASSERT_TRUE(platform::MkdirAll(paths_.Config, 0755));
  WriteFileOrFail(platform::JoinPath(paths_.Config, "ui.addr"), (*screen)->address() + "\n");

  const ScopedEnv exitCode("FAKE_GATEWAY_EXIT_CODE", "7");
  const Finished f = Run({"install", "--wizard", "--channel=beta", "--update-url", folder_->URL()});
  EXPECT_EQ(f.code, 7) << f.out << f.err;
  const std::string banner = "Kelvo Gateway — instalação\n\nServiço KelvoGateway instalado e iniciado";
  EXPECT_EQ(f.out.rfind(banner, 0), 0u) << f.out;
  const std::string waiting = "\n\nBaixando o gateway (a primeira vez pode levar alguns minutos)";
  const size_t dots = f.out.find(waiting);
  ASSERT_NE(dots, std::string::npos) << f.out;
  const std::string tail = f.out.substr(dots + waiting.size());
  const std::string ready =
      "\nGateway instalado. Abrindo a tela de configuração para registrar...\nfake-gateway [ui]\n\nPara abrir a tela "
      "de novo, use o atalho \"Kelvo Gateway\" do Menu Iniciar.\n\nPressione Enter para fechar.";
  ASSERT_GE(tail.size(), ready.size()) << f.out;
  EXPECT_EQ(tail.find_first_not_of('.'), tail.size() - ready.size()) << "only dots before the line break: " << f.out;
  EXPECT_EQ(tail.substr(tail.size() - ready.size()), ready);
  EXPECT_EQ(StateFile().Current, "1.0.0");
}

TEST_F(InstallCli, AnOlderInstallationStaysUntilItsGatewayIsDownloaded) {
  const std::string legacy = platform::JoinPath(svc::InstallDir(), "kelvo-gateway.exe");
  ASSERT_TRUE(platform::MkdirAll(svc::InstallDir(), 0755));
  WriteFileOrFail(legacy, "gateway antigo");
  const std::string url = folder_->URL();

  // Nothing published: refused, nothing touched.
  Finished f = Run({"install", "--update-url", url});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out, "Baixando o gateway de " + url + " (canal stable) antes de substituir a instalação antiga...\n");
  EXPECT_EQ(f.err.rfind("erro: não foi possível baixar o gateway de " + url +
                            " antes de trocar a instalação antiga, que continua funcionando (nada foi alterado): ",
                        0),
            0u)
      << f.err;
  EXPECT_TRUE(Exists(legacy));
  EXPECT_FALSE(Exists(svc::LauncherPath()));
  EXPECT_FALSE(ServiceProbe().Query().has_value());
  EXPECT_TRUE(tools_.Runs().empty());

  // Published: downloaded first, then the installation replaces the old one.
  Publish("stable", "2.0.0");
  f = Run({"install", "--update-url", url});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_EQ(f.out.rfind("Baixando o gateway de " + url +
                            " (canal stable) antes de substituir a instalação antiga...\nGateway 2.0.0 baixado e "
                            "conferido.\nRemovido o executável antigo " +
                            legacy,
                        0),
            0u)
      << f.out;
  EXPECT_FALSE(Exists(legacy));
  EXPECT_EQ(StateFile().Current, "2.0.0");
}

// A launcher a user downloaded runs from a folder that user owns. Once the
// administrator has approved it, the user renames the running file and puts
// another in its place: the installation refuses to copy what the name now
// leads to, and installs nothing. An older installation makes `install`
// download the gateway first, from a site that holds its answers until the
// swap is done, so the swap always comes before the launcher is copied.
TEST_F(InstallCli, ALauncherSwappedAfterItStartedIsNotInstalled) {
  const std::string legacy = platform::JoinPath(svc::InstallDir(), "kelvo-gateway.exe");
  ASSERT_TRUE(platform::MkdirAll(svc::InstallDir(), 0755));
  WriteFileOrFail(legacy, "gateway antigo");
  Publish("stable", "2.0.0");
  TempDir downloads;
  const std::string exe = downloads.Join("kelvo-gateway-launcher.exe");
  ASSERT_TRUE(svc::copyVerified(BuiltProgram("kelvo-gateway-launcher"), exe, 0755));
  SiteGate gate(*site_);
  const std::string url = site_->BaseURL + gate.Knob() + "/" + folder_->name();
  auto p = Process::Start({.program = exe,
                           .args = {"install", "--update-url", url},
                           .env = EnvWith({{"KELVO_GATEWAY_HOME", std::nullopt},
                                           {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                                           {"KELVO_GATEWAY_UPDATE_URL", std::nullopt}})});
  ASSERT_TRUE(p) << p.error().message();
  // Once it says it is downloading, it runs elevated and has not copied
  // itself yet: it cannot, before the site answers.
  ASSERT_TRUE(WaitUntil([&] { return (*p)->Stdout().find("Baixando o gateway de ") != std::string::npos; }, 60s))
      << (*p)->Stdout() << (*p)->Stderr();
  ASSERT_TRUE(platform::RenameReplace(exe, downloads.Join("renomeado.exe")));
  WriteFileOrFail(exe, "MZ outro programa");
  const Status opened = gate.Open();
  ASSERT_TRUE(opened) << opened.error().message();
  const Result<int> code = (*p)->Wait(180s);
  EXPECT_EQ(code, 1) << (*p)->Stdout() << (*p)->Stderr();
  const std::string err = (*p)->Stderr();
  EXPECT_EQ(err.rfind("erro: falha ao copiar kelvo-gateway-launcher.exe para " + svc::InstallDir() + ": ", 0), 0u)
      << err;
  EXPECT_NE(err.find(" não é mais o arquivo do programa em execução (foi trocado depois que ele começou?)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(Exists(svc::LauncherPath()));
  EXPECT_FALSE(Exists(svc::LauncherPath() + ".new"));
  EXPECT_FALSE(ServiceProbe().Query().has_value());
  EXPECT_TRUE(Exists(legacy)) << "the old installation stays";
  EXPECT_TRUE(tools_.Runs().empty());
}

TEST_F(InstallCli, AFailingToolEndsTheInstallationOnlyWhereItMatters) {
  // A failing privilege step ends it: the service stays registered, never
  // started, and nothing after that step is done.
  tools_.FailOn("privs", "Acesso negado.\n", 5);
  Finished f = Run({"install", "--force"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err, "erro: sc.exe privs KelvoGateway SeChangeNotifyPrivilege: exit status 5: Acesso negado.\n");
  EXPECT_EQ(ServiceProbe().Query(), svc::State::kStopped) << "registered, never started";
  EXPECT_EQ(RegValue("DisplayName"), "");

  // A failing shortcut script is only a warning once the service runs.
  tools_.FailOn("-NoProfile", "Falha no script.\n", 1);
  f = Run({"install"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_NE(f.out.find("Aviso: não foi possível criar o atalho no Menu Iniciar (powershell.exe -NoProfile "
                       "-NonInteractive -ExecutionPolicy Bypass -Command $s = (New-Object"),
            std::string::npos)
      << f.out;
  EXPECT_NE(f.out.find(": exit status 1: Falha no script.).\n"), std::string::npos) << f.out;
  EXPECT_EQ(ServiceProbe().Query(), svc::State::kRunning);
  EXPECT_EQ(RegValue("DisplayName"), "Kelvo Gateway");
}

// The service never reads KELVO_GATEWAY_HOME: installing into the folder
// it names, or removing from it, would prepare or empty a folder the
// service does not use.
TEST_F(InstallCli, KelvoGatewayHomeStopsInstallUninstallAndTheWizard) {
  const std::string home = "C:\\Kelvo Teste";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string named = "erro: KELVO_GATEWAY_HOME está definida (" + home +
                            "): o serviço não usaria essa pasta; apague a variável para ";
  const Case cases[] = {
      {{"install", "--force"}, named + "instalar\n"},
      {{"uninstall"}, named + "desinstalar\n"},
  };
  for (const Case& c : cases) {
    const Finished f = Run(c.args, home);
    EXPECT_EQ(f.code, 1) << c.args[0];
    EXPECT_EQ(f.err, c.err);
  }
  const Finished wizard = Run({"install", "--wizard"}, home);
  EXPECT_EQ(wizard.code, 1);
  EXPECT_NE(wizard.out.find("Erro na instalação: KELVO_GATEWAY_HOME está definida (" + home + ")"), std::string::npos)
      << wizard.out;
  EXPECT_FALSE(ServiceProbe().Query().has_value());
  EXPECT_FALSE(Exists(paths_.Base));
  EXPECT_FALSE(Exists(home));
  EXPECT_TRUE(tools_.Runs().empty());
}

TEST_F(InstallCli, UsageErrorsChangeNothing) {
  Finished f = Run({"install", "-h"});
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err.rfind("Usage of install:\n  -channel string\n", 0), 0u) << f.err;
  f = Run({"install", "--bogus"});
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.err.rfind("opção não definida: -bogus\nUsage of install:\n", 0), 0u) << f.err;
  f = Run({"uninstall", "-h"});
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.err, "Usage of uninstall:\n  -pause\n    \tespera Enter no fim (janela aberta pela desinstalação do "
                   "Windows)\n");
  EXPECT_FALSE(ServiceProbe().Query().has_value());
  EXPECT_TRUE(tools_.Runs().empty());
}

}  // namespace
}  // namespace kelvo::testutil
