#include "setup/uninstall.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "eventlog/event_log.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/console.h"
#include "platform/sys_error.h"
#include "process/process.h"
#include "setup/cleanup_cmd.h"
#include "setup/data_tree.h"
#include "setup/install_files.h"
#include "setup/shortcut.h"
#include "setup/uninstall_entry.h"
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

constexpr int kVersionsAttempts = 10;

// Starts the clean-up and lets it go: it must outlive this process. It works
// in the system folder, never in the folder the elevated console happened
// to be in, which an ordinary user may have filled.
Status StartCleanup(const Hooks& hooks) {
  auto dir = systemDir(hooks);
  if (!dir) return Fail(dir.error());
  auto line = uninstallCleanupCmdLine(LauncherPath(), InstallDir(), *dir);
  if (!line) return Fail(line.error());
  platform::SpawnOptions spawn{
      .Program = platform::JoinPath(*dir, "cmd.exe"),
      .Dir = *dir,
      .Stdin = platform::Stdio::kNull,
      .Stdout = platform::Stdio::kNull,
      .Stderr = platform::Stdio::kNull,
      .NoWindow = true,
      .Detached = true,
      .RawCommandLine = *line,
  };
  auto child = platform::Process::Start(spawn);
  if (!child) return Fail(child.error());
  return Ok();
}

// Removes the versions folder, retrying while something still holds it.
void RemoveVersions(const OutputFn& out, const std::string& dir, const Hooks& hooks) {
  const auto sleep = hooks.Sleep ? hooks.Sleep : [](Duration d) { std::this_thread::sleep_for(d); };
  Status last = Ok();
  for (int attempt = 0; attempt < kVersionsAttempts; ++attempt) {
    last = platform::RemoveAll(dir);
    if (last) return;
    sleep(std::chrono::seconds(1));
  }
  out(Sprintf("Aviso: não foi possível apagar %s (%v).\n", dir, last.error()));
}

// Removes `dir` only when it is empty; other content (the private copies of
// forwarding, for one) keeps it.
void RemoveEmptyDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove(platform::ToFsPath(dir), ec);
}

}  // namespace

void platformUninstallCleanup(const OutputFn& out, const Hooks& hooks) {
  if (auto r = platform::RemoveFile(startMenuShortcutPath()); !r && !platform::IsNotExist(r.error())) {
    out(Sprintf("Aviso: não foi possível remover o atalho do Menu Iniciar (%v).\n", r.error()));
  }
  if (auto r = deleteUninstallEntry(); !r && !platform::IsNotExist(r.error())) {
    out(Sprintf("Aviso: não foi possível remover a entrada de \"Aplicativos instalados\" (%v).\n", r.error()));
  }
  removeLegacyBinaries(InstallDir(), kLegacyExecutables, nullptr);
  const std::string launcher = LauncherPath();
  auto self = hooks.CurrentExecutable ? hooks.CurrentExecutable() : currentExecutable();
  if (self && samePath(*self, launcher)) {
    if (auto r = StartCleanup(hooks); !r) {
      out(Sprintf("Aviso: apague %s manualmente (%v).\n", InstallDir(), r.error()));
    }
    return;
  }
  if (auto r = platform::RemoveFile(launcher); !r && !platform::IsNotExist(r.error())) {
    out(Sprintf("Aviso: não foi possível remover %s (%v).\n", launcher, r.error()));
  }
  RemoveEmptyDir(InstallDir());
}

void removeLauncherRuntimeFiles(const OutputFn& out, const store::Paths& paths) {
  for (const std::string& file : {store::LauncherStatusFile(paths), store::UpdateRequestFile(paths)}) {
    if (auto r = platform::RemoveFile(file); !r && !platform::IsNotExist(r.error())) {
      out(Sprintf("Aviso: não foi possível apagar %s (%v).\n", file, r.error()));
    }
  }
}

Status Uninstall(const OutputFn& writer, const Hooks& hooks) {
  const OutputFn out = writer ? writer : [](std::string_view s) { platform::WriteStdout(s); };
  if (auto r = installSupported(); !r) return r;
  if (auto r = requireAdmin(); !r) return r;
  Service service(ServiceDefinition(""), noop());
  auto state = service.Query();
  if (state && *state == State::kRunning) {
    if (auto r = service.Stop(); !r) out(Sprintf("Aviso: não foi possível parar o serviço (%v).\n", r.error()));
  }
  if (!state && state.error().Is(ErrNotInstalled)) {
    out("O serviço não estava instalado; removendo o restante.\n");
  } else if (auto r = service.Remove(); !r) {
    return r;
  }
  // The last event goes out while the source still names its texts.
  (hooks.EventLog ? hooks.EventLog : eventlog::OpenApplicationLog())
      ->Report(eventlog::EventId::kRemoved, eventlog::Level::kInformation, {});
  if (auto r = eventlog::UnregisterSource(); !r) {
    out(Sprintf("Aviso: não foi possível remover a origem %s do Log de Eventos do Windows (%v).\n",
                eventlog::kSource, r.error()));
  }
  platformUninstallCleanup(out, hooks);
  const store::Paths paths = store::DefaultPaths();
  // The service account could still change the tree while it is being
  // emptied; its access goes first, and nothing there is deleted without
  // that.
  const DataTreeOptions keep{.service = false, .create = false, .out = out, .tree = hooks.Tree,
                             .setRights = hooks.SetRights};
  if (auto r = takeDataTree(paths, keep); !r) {
    out(Sprintf("Aviso: não foi possível tirar o acesso do serviço a %s (%v); nada foi apagado lá.\n", paths.Base,
                r.error()));
    return Ok();
  }
  removeLauncherRuntimeFiles(out, paths);
  RemoveVersions(out, store::VersionsDir(paths), hooks);
  return Ok();
}

}  // namespace kelvo::svc
