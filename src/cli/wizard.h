#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command_io.h"
#include "gateway/forward.h"
#include "setup/install.h"
#include "store/paths.h"

// The guided installation a user gets by opening the launcher with no
// arguments (or "install --wizard"), and the console steps it shares with
// "uninstall": asking Windows for elevation and waiting for Enter.
namespace kelvo::launcher {

// How long the wizard waits for the first gateway, and how often it looks.
inline constexpr Duration kWizardLimit = std::chrono::minutes(3);
inline constexpr Duration kWizardInterval = std::chrono::seconds(2);

// Where the gateway's local screen listens when "ui.addr" says nothing.
inline constexpr std::string_view kDefaultUIAddr = "127.0.0.1:47800";

// No arguments: the wizard in a console (elevating first when needed), the
// service when the Service Control Manager started the process.
int noArgs(const store::Paths& paths);

// Installs with the given options, waits for the gateway and opens its
// screen; the window stays until Enter. 1 when installing fails or the
// gateway is not ready in time, else the screen's exit code.
int installWizard(std::string_view channel, std::string_view updateURL, const store::Paths& paths);

// The clock a wait reads and sleeps on; an empty member is the real one.
struct WaitClock {
  std::function<SteadyTime()> Now;
  std::function<void(Duration)> Sleep;
};

// Waits until the state names a current version and the gateway's screen
// answers, writing a dot per try to `out` and, once, a hint when the
// service reports that it is offline.
kelvo::Status waitFirstVersionEvery(Duration limit, Duration interval, const svc::OutputFn& out,
                                    const store::Paths& paths, const WaitClock& clock = {});
kelvo::Status waitFirstVersion(const svc::OutputFn& out, const store::Paths& paths);

// Whether a TCP connection to the gateway's screen ("ui.addr" in Config, or
// kDefaultUIAddr) succeeds within 1 s.
bool uiReachable(const store::Paths& paths);

// Runs the installed gateway in the foreground with `args` and the
// launcher's environment unchanged; its exit code, or 1 after saying on
// standard output why there is no gateway to run.
int forwardWait(const Args& args, const store::Paths& paths);



// What noArgs and installWizard reach beyond their own steps.
// DefaultWizardIO() gives the real ones; tests replace single entries.
struct WizardIO {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // False when the Service Control Manager started this process.
  std::function<bool()> interactive;
  std::function<bool()> elevated;
  // An error where this system has no service manager to install into.
  std::function<kelvo::Status()> supported;
  std::function<kelvo::Status(const std::string& parameters)> elevate;
  std::function<int(const store::Paths&)> runService;
  std::function<kelvo::Status(std::string_view channel, std::string_view updateURL)> install;
  std::function<kelvo::Status(const svc::OutputFn& out, const store::Paths&)> waitFirstVersion;
  std::function<int(const Args& args, const store::Paths&)> forwardWait;
  // The Enter prompt written to `out`, then the wait.
  std::function<void(const svc::OutputFn& out)> waitEnter;
};

WizardIO DefaultWizardIO();

// noArgs and installWizard with their outside world given.
int noArgsWith(const store::Paths& paths, const WizardIO& io);
int installWizardWith(std::string_view channel, std::string_view updateURL, const store::Paths& paths,
                      const WizardIO& io);

// forwardWait with the lookup failure written to `out`.
int forwardWaitTo(const Args& args, const store::Paths& paths, const svc::OutputFn& out,
                  const PrivateCopies& copies = {});

}  // namespace kelvo::launcher
