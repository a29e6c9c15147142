/*
 * Picks what a command line does from its first word and returns the exit code. Main looks the
 * word up in a fixed table; an unknown word sends the whole command line to the gateway. Install,
 * uninstall, status, update and version go straight to a handler, while run, help and the service
 * control words pass through small functions here that check arguments, print text or turn an
 * error into an exit code. Effects go through Handlers, so the same dispatch runs with real or
 * substituted ones.
 */
#include "cli/commands.h"

#include "base/build_info.h"
#include "base/format.h"
#include "cli/command_io.h"
#include "cli/help.h"
#include "cli/install_command.h"
#include "cli/status_command.h"
#include "cli/uninstall_command.h"
#include "cli/update_command.h"
#include "cli/version_command.h"
#include "cli/wizard.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "host/service_host.h"
#include "platform/console.h"
#include "release/manifest.h"
#include "svc/svc.h"

namespace kelvo::launcher {
namespace {

enum class Command { kInstall, kUninstall, kControl, kStatus, kUpdate, kVersion, kRun, kHelp };

// Several words can share one command, so start, stop and restart are told apart later by the word
// itself.
struct Row {
  std::string_view word;
  Command command;
};

// Words are matched byte for byte: "Status" or "status " are the gateway's.
constexpr Row kCommands[] = {
    {"install", Command::kInstall}, {"uninstall", Command::kUninstall}, {"start", Command::kControl},
    {"stop", Command::kControl},    {"restart", Command::kControl},     {"status", Command::kStatus},
    {"update", Command::kUpdate},   {"version", Command::kVersion},     {"--version", Command::kVersion},
    {"run", Command::kRun},         {"help", Command::kHelp},           {"-h", Command::kHelp},
    {"--help", Command::kHelp},     {"ajuda", Command::kHelp},
};

// The result points into the constant table and stays valid; null means that the word belongs to
// the gateway.
const Row* FindCommand(std::string_view word) {
  for (const Row& row : kCommands) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

int RunCommand(const Args& args, const Handlers& h, const store::Paths& paths) {
  // args still holds "run" itself, so a size of 1 means that nothing follows it.
  if (args.size() == 1) return h.runService(paths);
  // The version stays a literal placeholder in the message, so no installed gateway has to be
  // looked up.
  const std::string gateway =
      platform::JoinPath(store::VersionsDir(paths), "<versão>", update::GatewayBinary(build::kPlatformKey));
  h.writeStderr(Sprintf("kelvo-gateway-launcher run: argumento inesperado %q (o gateway sozinho em primeiro plano é %s run)\n",
                        args[1], gateway));
  return 2;
}

// Success prints nothing and gives 0; a failure gives one line on standard error and 1.
int ControlCommand(const std::string& action, const Handlers& h) {
  if (auto st = h.control(action); !st) {
    h.writeStderr("erro: " + st.error().message() + "\n");
    return 1;
  }
  return 0;
}

// The launcher's help stands alone when no gateway is installed; otherwise
// the gateway adds its own, receiving the word exactly as typed.
int HelpCommand(const Args& args, const Handlers& h, const store::Paths& paths) {
  // With further words, as in "help db", the launcher prints nothing of its own and leaves the
  // answer to the gateway.
  if (args.size() == 1) {
    h.writeStdout(std::string(HelpText()) + "\n\n");
  }
  Result<VerifiedGateway> gateway = h.currentGateway(build::kPlatformKey, paths);
  // A failed lookup is not reported and counts as success, even when nothing was printed.
  if (!gateway) return 0;
  // Hands over the gateway just found, where forward would be given only the paths.
  return h.forwardTo(std::move(*gateway), args, {});
}

// The real handlers, writing to the process's standard output and error.
Handlers DefaultHandlers() {
  return Handlers{
      .noArgs = noArgs,
      .cmdInstall = [](const Args& rest, const store::Paths& p) { return cmdInstall(rest, p, DefaultCommandIO()); },
      .cmdUninstall = [](const Args& rest, const store::Paths& p) { return cmdUninstall(rest, p, DefaultCommandIO()); },
      .cmdStatus = [](const Args& rest, const store::Paths& p) { return cmdStatus(rest, p, DefaultCommandIO()); },
      .cmdUpdate = [](const store::Paths& p) { return cmdUpdate(p, DefaultCommandIO()); },
      .cmdVersion = [](const store::Paths& p) { return cmdVersion(p, DefaultCommandIO()); },
      .runService = runService,
      .control = [](const std::string& action) { return svc::Control(action); },
      .currentGateway = [](const std::string& platform, const store::Paths& p) { return currentGateway(platform, p); },
      .forward = forward,
      .forwardTo = forwardTo,
      .writeStdout = platform::WriteStdout,
      .writeStderr = platform::WriteStderr,
  };
}

}  // namespace

int Main(const Args& args) { return Main(args, DefaultHandlers()); }

int Main(const Args& args, const Handlers& h) {
  const store::Paths paths = store::DefaultPaths();
  // This has to come before args.front(), which is undefined on an empty vector.
  if (args.empty()) return h.noArgs(paths);
  const Row* row = FindCommand(args.front());
  if (row == nullptr) return h.forward(args, {}, paths);
  // Only install, uninstall and status receive these words; for update, version and the control
  // words they are dropped without an error.
  const Args rest(args.begin() + 1, args.end());
  switch (row->command) {
    case Command::kInstall: return h.cmdInstall(rest, paths);
    case Command::kUninstall: return h.cmdUninstall(rest, paths);
    case Command::kControl: return ControlCommand(args.front(), h);
    case Command::kStatus: return h.cmdStatus(rest, paths);
    case Command::kUpdate: return h.cmdUpdate(paths);
    case Command::kVersion: return h.cmdVersion(paths);
    case Command::kRun: return RunCommand(args, h, paths);
    case Command::kHelp: return HelpCommand(args, h, paths);
  }
  // Each case above returns, so this is reached only by a Command value that has no case.
  return h.forward(args, {}, paths);
}

}  // namespace kelvo::launcher
