/*
 * Handles a start without arguments and the guided installation. A start outside an interactive
 * session runs the service; an interactive one goes on to the wizard, directly when elevated or
 * else through an elevated copy of the program. The wizard installs the service, polls until a
 * first gateway version is present and its screen answers, then opens that screen. The steps are
 * reached through WizardIO and the clock through WaitClock, so the flow can run with substitutes
 * for both.
 */
#include "cli/wizard.h"

#include <optional>
#include <thread>

#include "base/build_info.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/console_prompt.h"
#include "cli/install_command.h"
#include "fs/file.h"
#include "gateway/forward.h"
#include "host/service_host.h"
#include "platform/console.h"
#include "platform/net.h"
#include "setup/install_paths.h"
#include "store/state.h"
#include "store/status_file.h"
#include "svc/svc.h"

namespace kelvo::launcher {
namespace {

const Error kNotReady = Error::New("o gateway ainda não ficou pronto (sem rede ou download lento)");

// Bounds the connection attempt, so one silent address cannot hold up a round of the wait for
// long.
constexpr Duration kConnectLimit = std::chrono::seconds(1);
// "ui.addr" holds one short line; anything longer is not an address.
constexpr int64_t kMaxUIAddrSize = 4096;

constexpr std::string_view kStartMenuHint =
    "O serviço continua tentando sozinho. Depois, abra a tela pelo atalho \"Kelvo Gateway\" do Menu Iniciar.\n";
constexpr std::string_view kReopenHint =
    "Para abrir a tela de novo, use o atalho \"Kelvo Gateway\" do Menu Iniciar.\n";

// The service says it cannot reach the update site and has nothing to run
// yet: the wait would otherwise look like a slow download.
std::optional<std::string> OfflineHint(const store::Paths& paths) {
  Result<std::optional<store::LauncherStatus>> record = store::ReadLauncherStatus(paths);
  // A record that cannot be read and one that does not exist are treated alike: no hint, and the
  // wait goes on.
  if (!record || !*record) return std::nullopt;
  const store::LauncherStatus& st = **record;
  if (st.LastCheckResult != "offline" || !st.Current.empty()) return std::nullopt;
  // Starts with a line break because the progress dots are being written on the current line.
  return Sprintf("\nSem conexão com o site de atualizações (%s); tentando de novo", st.LastError);
}

bool Ready(const store::Paths& paths) {
  Result<State> st = LoadState(store::VersionsDir(paths));
  // Both are needed: an installed version may not be serving its screen yet. The state is checked
  // first, so no connection is tried while there is no version.
  return st && !st->Current.empty() && uiReachable(paths);
}

}  // namespace

WizardIO DefaultWizardIO() {
  return WizardIO{
      .out = platform::WriteStdout,
      .err = platform::WriteStderr,
      .interactive = svc::Interactive,
      .elevated = svc::IsAdmin,
      .supported = svc::installSupported,
      .elevate = elevate,
      .runService = runService,
      .install = [](std::string_view channel, std::string_view updateURL) {
        return install(channel, updateURL, false);
      },
      .waitFirstVersion = waitFirstVersion,
      .forwardWait = forwardWait,
      .waitEnter = waitEnterOn,
  };
}

int noArgs(const store::Paths& paths) { return noArgsWith(paths, DefaultWizardIO()); }

int noArgsWith(const store::Paths& paths, const WizardIO& io) {
  // This comes before the other checks because a service has no user to answer a prompt or press
  // Enter.
  if (!io.interactive()) return io.runService(paths);
  // Without a service manager there is nothing to install: say so plainly
  // instead of asking for elevation or holding the console.
  if (auto st = io.supported(); !st) {
    io.err("erro: " + st.error().message() + "\n");
    return 1;
  }
  if (io.elevated()) return installWizardWith("", "", paths, io);
  // The elevated copy runs the wizard in a window of its own; this one is
  // done as soon as it has started.
  if (auto st = io.elevate("install --wizard"); !st) {
    io.err("Não foi possível pedir a elevação (administrador): " + st.error().message() + "\n");
    io.waitEnter(io.out);
    return 4;
  }
  return 0;
}

int installWizard(std::string_view channel, std::string_view updateURL, const store::Paths& paths) {
  return installWizardWith(channel, updateURL, paths, DefaultWizardIO());
}

// Every way out first waits for Enter, since the wizard may own its window and the last message
// would vanish with it. A failed installation or wait returns 1; otherwise the gateway's own code
// is returned.
int installWizardWith(std::string_view channel, std::string_view updateURL, const store::Paths& paths,
                      const WizardIO& io) {
  io.out("Kelvo Gateway — instalação\n\n");
  const kelvo::Status installed = io.install(channel, updateURL);
  io.out("\n");
  if (!installed) {
    io.out("Erro na instalação: " + installed.error().message() + "\n");
    io.waitEnter(io.out);
    return 1;
  }
  io.out("Baixando o gateway (a primeira vez pode levar alguns minutos)");
  const kelvo::Status ready = io.waitFirstVersion(io.out, paths);
  // Ends the line of progress dots before any further message.
  io.out("\n");
  if (!ready) {
    io.out(ready.error().message() + "\n");
    io.out(kStartMenuHint);
    io.waitEnter(io.out);
    return 1;
  }
  io.out("Gateway instalado. Abrindo a tela de configuração para registrar...\n");
  const int code = io.forwardWait({"ui"}, paths);
  io.out("\n");
  io.out(kReopenHint);
  io.waitEnter(io.out);
  return code;
}

// Readiness is tested before the deadline, so even a zero limit gets one check. The comparison is
// strict: with a limit of 10 s, an interval of 2 s and instant checks, it looks at 0, 2, 4, 6, 8,
// 10 and 12 s, writes six dots and then gives up.
kelvo::Status waitFirstVersionEvery(Duration limit, Duration interval, const svc::OutputFn& out,
                                    const store::Paths& paths, const WaitClock& clock) {
  // An unset clock function falls back to the real one; steady_clock keeps the deadline unaffected
  // by changes to the system time.
  const auto now = clock.Now ? clock.Now : [] { return std::chrono::steady_clock::now(); };
  const auto sleep = clock.Sleep ? clock.Sleep : [](Duration d) { std::this_thread::sleep_for(d); };
  const auto deadline = now() + limit;
  bool hinted = false;
  while (true) {
    if (Ready(paths)) return Ok();
    if (!hinted) {
      // Asked again each round until it has text, then shown once only.
      if (std::optional<std::string> hint = OfflineHint(paths)) {
        out(*hint);
        hinted = true;
      }
    }
    if (now() > deadline) break;
    out(".");
    sleep(interval);
  }
  return Fail(kNotReady);
}

kelvo::Status waitFirstVersion(const svc::OutputFn& out, const store::Paths& paths) {
  return waitFirstVersionEvery(kWizardLimit, kWizardInterval, out, paths);
}

bool uiReachable(const store::Paths& paths) {
  // Stays in use when the address file is missing, unreadable or blank. The file is read on every
  // call, so an address written during the wait is picked up on the next round.
  std::string address(kDefaultUIAddr);
  if (Result<std::string> text = platform::ReadFilePrefix(store::UIAddrFile(paths), kMaxUIAddrSize)) {
    if (const std::string_view trimmed = TrimSpace(*text); !trimmed.empty()) address = std::string(trimmed);
  }
  return platform::TryConnect(address, kConnectLimit).has_value();
}

int forwardWait(const Args& args, const store::Paths& paths) {
  return forwardWaitTo(args, paths, platform::WriteStdout);
}

int forwardWaitTo(const Args& args, const store::Paths& paths, const svc::OutputFn& out,
                  const PrivateCopies& copies) {
  Result<VerifiedGateway> gateway = currentGateway(build::kPlatformKey, paths, copies);
  if (!gateway) {
    // The failure is written to out with the wizard's other messages, and nothing is started.
    out(describeNoGateway(gateway.error()) + "\n");
    return 1;
  }
  return forwardTo(std::move(*gateway), args, {});
}

}  // namespace kelvo::launcher
