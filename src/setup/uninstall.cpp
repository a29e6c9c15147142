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

// Removes the versions folder through Base's handle, retrying while
// something still holds it.
void RemoveVersions(const OutputFn& out, const store::Paths& paths, const platform::Node& base, const Hooks& hooks) {
  const auto sleep = hooks.Sleep ? hooks.Sleep : [](Duration d) { std::this_thread::sleep_for(d); };
  const std::string dir = store::VersionsDir(paths);
  Status last = Ok();
  for (int attempt = 0; attempt < kVersionsAttempts; ++attempt) {
    last = platform::RemoveTreeAt(base, platform::BaseName(dir), hooks.Tree);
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
  if (auto r = platform::RemoveFile(startMenuShortcutPath(hooks)); !r && !platform::IsNotExist(r.error())) {
    out(Sprintf("Aviso: não foi possível remover o atalho do Menu Iniciar (%v).\n", r.error()));
  }
  if (auto r = deleteUninstallEntry(); !r && !platform::IsNotExist(r.error())) {
    out(Sprintf("Aviso: não foi possível remover a entrada de \"Aplicativos instalados\" (%v).\n", r.error()));
  }
  removeLegacyBinaries(InstallDir(), kLegacyExecutables, nullptr, "");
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

void removeLauncherRuntimeFiles(const OutputFn& out, const store::Paths& paths, const platform::Node& base) {
  const std::vector<std::string> files = {store::LauncherStatusFile(paths), store::UpdateRequestFile(paths)};
  const auto warn = [&](const std::string& file, const Error& e) {
    out(Sprintf("Aviso: não foi possível apagar %s (%v).\n", file, e));
  };
  auto data = base.Child(platform::BaseName(paths.Data), platform::NodeUse{});
  if (!data) {
    if (platform::IsNotExist(data.error())) return;
    for (const std::string& file : files) warn(file, data.error());
    return;
  }
  // Turned into a link (a mount point, say) since the walk: never entered.
  if (data->kind() != platform::FileKind::kDirectory) {
    const Error e = data->kind() == platform::FileKind::kLink
                        ? Errorf("a pasta %s %w", paths.Data, store::ErrLinkedFolder)
                        : Error::New(Sprintf("%s não é uma pasta", paths.Data));
    for (const std::string& file : files) warn(file, e);
    return;
  }
  for (const std::string& file : files) {
    auto entry = data->Child(platform::BaseName(file), platform::NodeUse{.remove = true});
    Status gone = entry ? entry->Remove() : Status(Fail(entry.error()));
    if (!gone && !platform::IsNotExist(gone.error())) warn(file, gone.error());
  }
}

Status Uninstall(const OutputFn& writer, const Hooks& hooks) {
  const OutputFn out = writer ? writer : [](std::string_view s) { platform::WriteStdout(s); };
  if (auto r = installSupported(); !r) return r;
  if (auto r = requireAdmin(); !r) return r;
  if (auto r = RefuseHomeOverride("desinstalar"); !r) return r;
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
  const store::Paths paths = MachineLayout(hooks);
  // The service account could still change the tree while it is being
  // emptied; its access goes first, and nothing there is deleted without
  // that. What is deleted then is reached from the Base that pass held,
  // each entry by its folder's handle and never through a link: a process
  // of the service's account that outlived it could still turn a folder
  // into a link, but no path is resolved again.
  std::optional<platform::Node> base;
  const DataTreeOptions keep{.service = false,
                             .create = false,
                             .out = out,
                             .tree = hooks.Tree,
                             .setRights = hooks.SetRights,
                             .base = &base};
  if (auto r = takeDataTree(paths, keep); !r) {
    out(Sprintf("Aviso: não foi possível tirar o acesso do serviço a %s (%v); nada foi apagado lá.\n", paths.Base,
                r.error()));
    return Ok();
  }
  if (!base) return Ok();
  removeLauncherRuntimeFiles(out, paths, *base);
  RemoveVersions(out, paths, *base, hooks);
  return Ok();
}

}  // namespace kelvo::svc
