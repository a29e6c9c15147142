/*
 * Runs the supervisor both in a console and under the service manager. runServiceWith goes through
 * the refusals, the folders, the lock probe and the log in that order, then hands a program to the
 * service library. Start puts the supervisor's loop on a worker thread; Stop cancels one context
 * and waits on a second one that the worker closes when the loop has returned. The outcome of the
 * service's Run becomes the exit code, 0 or 1, and a run whose Stop gave up leaves through
 * exitNow.
 */
#include "host/service_host.h"

#include <cstdlib>
#include <thread>

#include "base/build_info.h"
#include "base/duration.h"
#include "base/format.h"
#include "fs/file.h"
#include "logging/logger.h"
#include "logging/setup.h"
#include "platform/console.h"
#include "platform/env.h"
#include "setup/install_paths.h"
#include "store/base_check.h"
#include "store/lock.h"
#include "svc/svc.h"

namespace kelvo::launcher {
namespace {

// The returned function shares ownership of the launcher, so the launcher lives as long as the
// copy that Start moves into its worker thread.
Result<RunFunc> newLauncher(Options o) {
  std::shared_ptr<Launcher> owned = Launcher::New(std::move(o));
  return RunFunc([owned](const Context& ctx) { return owned->Run(ctx); });
}

// std::_Exit runs no destructors and no atexit handlers, so whatever must be closed has to be
// closed before this call.
void exitNow(int code) { std::_Exit(code); }

// Only probes: a user typing `run` while the service runs learns it here,
// before any log is opened. Other failures are left to the supervisor.
bool anotherLauncherRuns(const store::Paths& paths) {
  const std::string versions = store::VersionsDir(paths);
  if (!platform::MkdirAll(versions, 0750)) return false;
  // A lock gained here is let go when `lock` leaves scope, which leaves it free for the supervisor
  // to take later.
  auto lock = lockInstance(versions);
  return !lock && lock.error().Is(ErrAlreadyRunning);
}

Result<svc::State> queryLauncherService() {
  // No handler is needed, since the service object is only queried and never run.
  auto s = svc::New(nullptr, "");
  if (!s) return Fail(s.error());
  return (*s)->Query();
}

// Closes the log on every way out of runService.
struct CloseOnReturn {
  std::shared_ptr<logging::Closer> closer;
  ~CloseOnReturn() { (void)closer->Close(); }
};

}  // namespace

std::optional<Duration> tickSetting(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto d = ParseDuration(*text);
  // The bound is inclusive: "1000ms" gives 1 s, while "999ms" and "-5s" give nothing, just like
  // text that does not parse.
  if (!d || *d < std::chrono::seconds(1)) return std::nullopt;
  return d;
}

bool debugSetting(const std::optional<std::string>& text) { return text && *text == "1"; }

program::program(store::Paths paths, ProgramSettings settings)
    : paths_(std::move(paths)), settings_(std::move(settings)) {
  // Filling the empty entries here lets Start, Stop and the worker call them without checking for
  // null.
  if (!settings_.newSupervisor) settings_.newSupervisor = newLauncher;
  if (!settings_.exitProcess) settings_.exitProcess = exitNow;
  if (!settings_.eventLog) settings_.eventLog = eventlog::Discard();
}

kelvo::Status program::Start(svc::Service&) {
  // `ctx` carries the stop request into the loop; `done` is cancelled by the worker as its
  // finished signal. Stop needs the second one because std::thread::join has no time limit.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto [done, close_done] = Context::WithCancel(Context::Background());
  Options o;
  o.Paths = paths_;
  o.EventLog = settings_.eventLog;
  if (auto tick = tickSetting(platform::GetEnv("KELVO_GATEWAY_LAUNCHER_TICK"))) o.Tick = *tick;
  auto run = settings_.newSupervisor(std::move(o));
  // Returning before cancel_ is set means that a later Stop finds nothing to stop, and no start
  // event is reported.
  if (!run) return Fail(run.error());
  cancel_ = cancel;
  done_ = done;
  settings_.eventLog->Report(eventlog::EventId::kServiceStarted, eventlog::Level::kInformation,
                             {build::kLauncherVersion});
  // The thread captures its own copies and not `this`, so it touches no field of the program while
  // Stop works on them.
  worker_ = std::thread([run = std::move(*run), ctx, close_done, exit = settings_.exitProcess] {
    auto r = run(ctx);
    // An error that comes after the stop was requested is not treated as a failed start. With an
    // exitProcess that returns, the worker still goes on to close_done, so a waiting Stop is
    // released.
    if (!r && !ctx.Done()) {
      logging::Error("o lançador não conseguiu iniciar", {{"erro", r.error()}});
      exit(1);
    }
    close_done();
  });
  return Ok();
}

kelvo::Status program::Stop(svc::Service&) {
  if (!cancel_) return Ok();
  cancel_();
  // When the limit runs out the worker is left unjoined, because join would wait for the loop
  // without any limit.
  if (!done_->WaitFor(settings_.stopLimit)) {
    logging::Warn("parada do lançador demorou mais de 45 s; encerrando assim mesmo");
    abandoned_ = true;
    settings_.eventLog->Report(eventlog::EventId::kServiceStopped, eventlog::Level::kInformation, {});
    return Ok();
  }
  // The loop has ended; the thread is only returning now. Joining here keeps
  // its last clean-up (the HTTP and TLS libraries' per-thread state among it)
  // from running beside the process's exit handlers.
  worker_.join();
  settings_.eventLog->Report(eventlog::EventId::kServiceStopped, eventlog::Level::kInformation, {});
  return Ok();
}

program::~program() {
  // This only joins and cancels nothing: a loop that was never stopped keeps the destructor
  // waiting until it ends by itself.
  if (worker_.joinable()) worker_.join();
}

std::optional<Error> installedServiceRefusal(bool interactive, bool admin, bool machineLayout,
                                             const std::string& base, const ServiceQuery& query) {
  // What is kept from the service's account is an administrator's rights.
  // Under the service manager this is the service itself, and a folder
  // named by KELVO_GATEWAY_HOME is the operator's own choice.
  if (!interactive || !admin || !machineLayout) return std::nullopt;
  Result<svc::State> state = query();
  if (state) {
    return Errorf(
        "o serviço %s está instalado e roda o gateway da pasta %s, e um console de administrador não o roda ali "
        "(rodaria como administrador o que a conta do serviço pode alterar): use \"kelvo-gateway-launcher start\" "
        "ou \"stop\" para o serviço, ou defina KELVO_GATEWAY_HOME com uma pasta sua para rodar o lançador neste "
        "console",
        svc::kServiceName, base);
  }
  if (state.error().Is(svc::ErrNotInstalled)) return std::nullopt;
  return Errorf(
      "não foi possível saber se o serviço %s está instalado (%w), e um console de administrador só roda o lançador "
      "na pasta %s sem o serviço: defina KELVO_GATEWAY_HOME com uma pasta sua para rodar o lançador neste console",
      svc::kServiceName, state.error(), base);
}

int runService(const store::Paths& paths) { return runServiceWith(paths, {}); }

int runServiceWith(const store::Paths& paths, const HostChecks& checks) {
  const bool interactive = svc::Interactive();
  if (interactive) {
    const bool admin = checks.isAdmin ? checks.isAdmin() : svc::IsAdmin();
    if (auto why = consoleRunRefusal(paths, admin, checks.tree)) {
      platform::WriteStderr("erro: " + *why + "\n");
      return 1;
    }
    // The conditional yields a temporary in both cases; binding it to a const reference keeps it
    // alive to the end of this block.
    const ServiceQuery& query = checks.serviceState ? checks.serviceState : ServiceQuery(queryLauncherService);
    if (auto why = installedServiceRefusal(interactive, admin, store::IsMachineLayout(paths), paths.Base, query)) {
      platform::WriteStderr("erro: " + why->message() + "\n");
      return 1;
    }
  }
  if (auto r = store::EnsureDirs(paths); !r) {
    platform::WriteStderr("erro ao criar as pastas em " + paths.Base + ": " + r.error().message() + "\n");
    return 1;
  }
  // Under the service manager the probe is skipped, so a lock held elsewhere shows up as the
  // supervisor's own start-up error in the log.
  if (interactive && anotherLauncherRuns(paths)) {
    platform::WriteStderr(Sprintf(
        "Outro lançador já está rodando com a pasta %s (serviço: %s). Use \"kelvo-gateway-launcher status\".\n",
        paths.Base, svc::StateWord()));
    return 1;
  }
  const bool debug = debugSetting(platform::GetEnv("KELVO_GATEWAY_DEBUG"));
  auto closer = logging::SetupFile(paths.Logs, "launcher.log", interactive, debug);
  if (!closer) {
    platform::WriteStderr("erro ao abrir o log: " + closer.error().message() + "\n");
    return 1;
  }
  // Declared before `prog` and `service` and so destroyed after them: the log is still open while
  // ~program joins a worker that may be writing to it.
  CloseOnReturn close_log{*closer};
  ProgramSettings settings;
  if (!interactive) settings.eventLog = checks.openEventLog ? checks.openEventLog() : eventlog::OpenApplicationLog();
  auto prog = std::make_shared<program>(paths, std::move(settings));
  auto service = svc::New(prog, "");
  if (!service) {
    logging::Error("falha ao preparar o serviço", {{"erro", service.error()}});
    return 1;
  }
  const auto r = (*service)->Run();
  if (!r) logging::Error("serviço terminou com erro", {{"erro", r.error()}});
  const int code = r ? 0 : 1;
  if (prog->Abandoned()) {
    // The supervisor ignored its stop and its thread still runs: the exit
    // handlers would free library state under it. End here instead.
    (void)close_log.closer->Close();
    // exitNow skips both CloseOnReturn, hence the explicit close above, and ~program, whose join
    // could block on the loop that ignored its stop.
    exitNow(code);
  }
  return code;
}

}  // namespace kelvo::launcher
