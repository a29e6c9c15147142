#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "eventlog/event_log.h"
#include "fs/file.h"
#include "fs/tree.h"
#include "logging/logger.h"
#include "setup/install_paths.h"
#include "store/paths.h"
#include "svc/service.h"

namespace kelvo::svc {

// Where progress and warning lines go.
using OutputFn = std::function<void(std::string_view)>;

// What the installation steps reach outside themselves. Every field left
// empty means the real thing; tests fill in their own.
struct Hooks {
  // The folder the outside tools (sc.exe, powershell.exe, cmd.exe) are
  // started from and run in; empty: the system folder of Windows.
  std::string SystemDir;
  // Replaces `to` with `from`; empty: platform::RenameReplace.
  std::function<Status(const std::string& from, const std::string& to)> Rename;
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(Duration)> Sleep;
  // The running executable; empty: currentExecutable. When set, Install
  // copies this file as it is found by its path instead of the running image.
  std::function<Result<std::string>()> CurrentExecutable;
  // What the walks of the data tree see, and how they write an entry's
  // owner and rights (DataTreeOptions); empty: the file system itself.
  const platform::TreeHooks* Tree = nullptr;
  std::function<Status(const platform::Node&, const platform::NodeRights&)> SetRights;
  // The machine's ProgramData folder, which holds the data tree and the
  // Start-menu shortcut; empty: platform::ProgramDataFolder().
  std::string ProgramData;
  // How a Base found at installation is judged and set aside (ClaimOptions
  // of ClaimBase): its owner as read, the rename, the wall clock.
  std::function<Result<std::string>(const platform::Node&)> Owner;
  std::function<Status(platform::Node& base, const platform::Node& folder, const std::string& name)> MoveAside;
  std::function<Instant()> Clock;
  // Where "installed" and "removed" are reported; empty: the Application
  // log (eventlog::OpenApplicationLog).
  std::shared_ptr<eventlog::Sink> EventLog;
};

// The caller's part of an installation.
struct InstallOptions {
  // Runs once the data tree is the administrators' own and before anything
  // else is changed; its error ends the installation as is.
  std::function<Status(const store::Paths&)> BeforeInstall;
  // Runs once the folders and their rights are in place, before the service
  // account gets its access and the service starts; its error ends the
  // installation as is.
  std::function<Status(const store::Paths&)> BeforeStart;
  // Progress and warnings; standard output when empty.
  OutputFn Out;
  // Gets a WARN record for a Base set aside (ClaimBase), when given.
  logging::Logger* Log = nullptr;
  Hooks hooks;
};

// The launcher's own executables as an older installation kept them in the
// installation folder.
inline const std::vector<std::string> kLegacyExecutables = {"kelvo-gateway.exe", "vesk-server.exe"};

// The time the stopped service gets to let go of the launcher executable.
inline constexpr Duration kCommitTimeLimit = std::chrono::seconds(15);

// Installs into the machine's layout (MachineLayout; refused while
// KELVO_GATEWAY_HOME is set). Before the caller's first step the data tree
// becomes the installation's: a Base another user prepared is set aside for
// a fresh one (ClaimBase), and takeDataTree refuses links in the layout and
// replaces every owner and ACL, the service account left out. Then it
// places the running launcher at LauncherPath, registers and configures the
// service, takes the tree again now that the old service is stopped, runs
// the caller's last step, and only then grants the service account its
// access and starts the service; then the Start-menu shortcut and the
// installed-apps entry, whose failures are only warnings. The first error
// ends it; only a failed launcher replacement is undone (the old service
// restarted), and a service left running gets its access back.
Status Install(const InstallOptions& options);

// The layout the installation acts on: "KelvoGateway" in hooks.ProgramData,
// or store::MachinePaths(), the folder the service uses.
store::Paths MachineLayout(const Hooks& hooks = {});

// The installation and uninstallation act on the service's folder only: with
// KELVO_GATEWAY_HOME set, "KELVO_GATEWAY_HOME está definida (<value>): o
// serviço não usaria essa pasta; apague a variável para <action>".
Status RefuseHomeOverride(std::string_view action);

// The error "este comando precisa ser executado como administrador" unless
// the process runs elevated.
Status requireAdmin();

// An error on platforms without the Windows service manager; the
// installation commands stop there.
Status installSupported();

// Stops the registered service, commits the staged launcher and removes the
// old registration. When the commit fails, the staged file goes and a
// service that had been running is started again.
Status replaceServiceWithin(const Service& service, const std::string& staged, const std::string& final,
                            Duration limit, const Hooks& hooks = {});

// Runs the tool `program` from the system folder (never searched for, never
// through a shell), with the system folder as its working folder, and waits
// for it. A start failure or a non-zero exit gives "<program> <args>:
// <error>: <output>" with the tool's output and error streams together.
Status runCmd(const std::string& program, const std::vector<std::string>& args, const Hooks& hooks = {});

// The folder runCmd starts tools from: hooks.SystemDir or the system folder.
Result<std::string> systemDir(const Hooks& hooks);

}  // namespace kelvo::svc
