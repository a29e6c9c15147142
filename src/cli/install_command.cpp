/*
 * Checks the words after "install" and turns them into a svc::Install call with two hooks.
 * cmdInstall refuses bad usage with 2 before it starts either the wizard or install. The
 * BeforeInstall hook fetches the gateway first when an older installation is found, and
 * BeforeStart stores the channel and address. Both hooks work on the paths that svc::Install gives
 * them, not on those passed to cmdInstall.
 */
#include "cli/install_command.h"

#include "base/flags.h"
#include "base/format.h"
#include "cli/command_io.h"
#include "cli/preinstall.h"
#include "cli/wizard.h"
#include "fs/file.h"
#include "fs/path.h"
#include "net/base_url.h"
#include "platform/console.h"
#include "release/version.h"
#include "setup/install_paths.h"
#include "site/client.h"
#include "store/state.h"

namespace kelvo::launcher {

namespace {

// True when an older installation's executables lie in the installation
// folder.
bool LegacyInstalled() {
  const std::string dir = svc::InstallDir();
  // Without an installation folder there is nothing to look in, so the answer is no and the
  // pre-download is skipped.
  if (dir.empty()) return false;
  for (const std::string& name : svc::kLegacyExecutables) {
    // Lstat does not follow links, so a link or a folder bearing one of these names does not
    // count. A failed lookup counts as absent, and one regular file is enough.
    auto st = platform::Lstat(platform::JoinPath(dir, name));
    if (st && st->kind == platform::FileKind::kRegular) return true;
  }
  return false;
}

}  // namespace

int cmdInstall(const Args& args, const store::Paths& paths, const CommandIO& io) {
  std::string channel, updateURL;
  bool wizard = false, force = false;
  FlagSet fs("install");
  fs.String("channel", &channel, "canal de atualização: stable (padrão), beta ou dev");
  fs.String("update-url", &updateURL,
            std::string("endereço do site de atualizações (padrão ") + update::kDefaultBaseURL + ")");
  fs.Bool("wizard", &wizard, "instalador interativo: espera o gateway e abre a tela local");
  fs.Bool("force", &force, "troca a instalação antiga mesmo sem conseguir baixar o gateway antes");
  if (auto r = fs.Parse(args); !r) {
    io.err(fs.FailureText(r.error()));
    return 2;
  }
  if (!fs.Args().empty()) {
    io.err(Sprintf("kelvo-gateway-launcher install: argumento inesperado %q\n", fs.Args().front()));
    return 2;
  }
  // An empty value, from "--channel=" or from no option at all, skips this check and is passed on
  // as "no choice". Names are compared as typed: "Beta" and " beta" are refused.
  if (!channel.empty() && !update::ValidChannel(channel)) {
    std::string valid;
    for (const std::string& c : update::Channels) valid += (valid.empty() ? "" : ", ") + c;
    io.err(Sprintf("canal inválido %q (use %s)\n", channel, valid));
    return 2;
  }
  if (!updateURL.empty()) {
    if (auto u = update::ValidateBaseURL(updateURL); !u) {
      io.err("endereço de atualização inválido: " + u.error().message() + "\n");
      return 2;
    }
  }
  // From here on both values are either empty or checked.
  if (wizard) return installWizard(channel, updateURL, paths);
  if (auto r = install(channel, updateURL, force); !r) {
    io.err("erro: " + r.error().message() + "\n");
    return 1;
  }
  io.out("O lançador vai baixar agora a versão mais recente do gateway. Acompanhe com: kelvo-gateway-launcher status\n");
  io.out("Para registrar, abra a tela local pelo atalho \"Kelvo Gateway\" do Menu Iniciar.\n");
  return 0;
}

kelvo::Status install(std::string_view channel, std::string_view updateURL, bool force) {
  // The hooks capture by value. Capturing the views would copy only pointers, so they get strings
  // of their own.
  const std::string ch(channel), url(updateURL);
  return svc::Install(svc::InstallOptions{
      // An older installation ran its gateway from the installation folder,
      // which the installation replaces: it goes only once its successor is
      // on disk and verified.
      .BeforeInstall = [=](const store::Paths& p) -> kelvo::Status {
        // With `force` the folder is not even looked at. On a machine without old executables the
        // gateway is left for the service to download after it starts.
        if (force || !LegacyInstalled()) return Ok();
        return preinstallGateway(Context::Background(), ch, url, nullptr,
                                 [](std::string_view s) { platform::WriteStdout(s); }, p);
      },
      .BeforeStart = [=](const store::Paths& p) { return UpdateSettings(p, ch, url); },
  });
}

}  // namespace kelvo::launcher
