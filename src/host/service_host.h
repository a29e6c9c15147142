#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "eventlog/event_log.h"
#include "store/paths.h"
#include "supervisor/launcher.h"
#include "svc/service.h"

namespace kelvo::launcher {

// How long Stop waits for the supervisor before the service reports stopped.
inline constexpr Duration kStopLimit = std::chrono::seconds(45);

// The supervisor's event loop, as the program runs it.
using RunFunc = std::function<kelvo::Status(const Context&)>;

// What a program needs besides the layout; tests replace single entries.
struct ProgramSettings {
  Duration stopLimit = kStopLimit;
  // Builds the supervisor from its options; Launcher::New by default.
  std::function<Result<RunFunc>(Options)> newSupervisor;
  // Ends the process when the supervisor cannot start; std::_Exit by default.
  std::function<void(int)> exitProcess;
  // Where the service's start and stop and the supervisor's events go; none
  // by default (a console run writes no events).
  std::shared_ptr<eventlog::Sink> eventLog;
};

// The handler the service-control library calls: Start launches the
// supervisor on a thread of its own and returns at once; Stop cancels it and
// waits until it has ended, at most stopLimit, and joins the thread when it
// has. Start and Stop are called from one thread, Start first. Destroying a
// program joins a thread that is still running, so the supervisor never
// outlives the process's exit clean-up.
class program : public svc::Handler {
 public:
  explicit program(store::Paths paths, ProgramSettings settings = {});
  ~program() override;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  kelvo::Status Start(svc::Service& s) override;
  // Never fails.
  kelvo::Status Stop(svc::Service& s) override;

  // True once Stop gave up waiting: the supervisor's thread may still run,
  // and the process must end without its exit clean-up (see runService).
  bool Abandoned() const { return abandoned_; }

 private:
  store::Paths paths_;
  ProgramSettings settings_;
  Context::CancelFunc cancel_;
  std::optional<Context> done_;
  std::thread worker_;
  bool abandoned_ = false;
};

// The supervisor's tick from KELVO_GATEWAY_LAUNCHER_TICK: the duration when
// the text parses and is at least 1 s, otherwise nothing (the default holds).
std::optional<Duration> tickSetting(const std::optional<std::string>& text);
// Debug logging from KELVO_GATEWAY_DEBUG: on only for exactly "1".
bool debugSetting(const std::optional<std::string>& text);

// The "run" command and the service's entry: runs the supervisor under the
// service manager, or in the console until Ctrl+C. Returns the exit code.
int runService(const store::Paths& paths);

// The registered KelvoGateway service's state as the service manager tells
// it; an error wrapping svc::ErrNotInstalled when none is registered.
using ServiceQuery = std::function<Result<svc::State>()>;

// Why a run must stop because the service KelvoGateway, installed on this
// machine, runs the gateway of `base`, or nothing. Only an elevated console
// run (`interactive` and `admin`) on the machine's layout (`machineLayout`)
// is refused, and only then is `query` called: the service's tree is
// writable by the service's account, and an administrator's supervisor
// would run the gateway and write the log there. A registered service
// refuses whatever its state; a query that fails other than with
// svc::ErrNotInstalled refuses too, wrapping that error.
std::optional<Error> installedServiceRefusal(bool interactive, bool admin, bool machineLayout,
                                             const std::string& base, const ServiceQuery& query);

// What runService asks about the machine; empty fields mean the real thing.
struct HostChecks {
  // Whether this process runs elevated; svc::IsAdmin by default.
  std::function<bool()> isAdmin;
  // What the check for links under Base sees (tests show links on Wine).
  const platform::TreeHooks* tree = nullptr;
  // The launcher's service as registered; the service manager by default.
  ServiceQuery serviceState;
  // Opens the Event Log a run under the service manager reports to;
  // eventlog::OpenApplicationLog by default. A console run writes no events
  // and never calls it.
  std::function<std::shared_ptr<eventlog::Sink>()> openEventLog;
};

// runService with its checks of the machine replaced. A console run stops
// with "erro: " and the reason of consoleRunRefusal or of
// installedServiceRefusal, exit code 1, before anything is created.
int runServiceWith(const store::Paths& paths, const HostChecks& checks);

}  // namespace kelvo::launcher
