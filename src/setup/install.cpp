#include <mutex>

#include "base/build_info.h"
#include "base/format.h"
#include "base/strings.h"
#include "eventlog/event_log.h"
#include "fs/file.h"
#include "fs/path.h"
#include "logging/rotating_writer.h"
#include "platform/console.h"
#include "process/process.h"
#include "process/running_image.h"
#include "setup/claim_base.h"
#include "setup/data_tree.h"
#include "setup/install.h"
#include "setup/install_files.h"
#include "setup/shortcut.h"
#include "setup/uninstall_entry.h"
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

// Records held until the tree they concern has its Logs folder again: a
// Base set aside is told in the log its administrator reads next, which
// exists only once the fresh tree has been taken.
class HeldRecords : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override {
    text_.append(data);
    return {data.size(), std::nullopt};
  }
  // Appends what is held to launcher.log in `logs`; a failure costs only a
  // warning line, the installation goes on.
  void Flush(const std::string& logs, const OutputFn& out) {
    if (text_.empty()) return;
    const std::string file = platform::JoinPath(logs, "launcher.log");
    auto w = logging::NewRotatingWriter(file, logging::kMaxLogSize, logging::kKeepLogs);
    std::optional<Error> err;
    if (!w) err = w.error();
    if (w) err = (*w)->Write(text_).err;
    if (err) out(Sprintf("Aviso: não foi possível gravar em %s (%v).\n", file, *err));
    text_.clear();
  }

 private:
  std::string text_;
};

// Where each tool lives inside the system folder.
std::string ToolFile(const std::string& program) {
  if (program == "powershell.exe") return "WindowsPowerShell\\v1.0\\powershell.exe";
  return program;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

std::string ExitText(const platform::ExitStatus& s) {
  if (s.Signal != 0) return "signal: " + platform::SignalName(s.Signal);
  if (s.Code < 65536) return Sprintf("exit status %d", s.Code);
  return Sprintf("exit status 0x%x", s.Code);
}

DataTreeOptions treeOptions(const InstallOptions& o, const OutputFn& out, bool service,
                            std::optional<platform::Node>* base) {
  return DataTreeOptions{.service = service,
                         .create = true,
                         .out = out,
                         .tree = o.hooks.Tree,
                         .setRights = o.hooks.SetRights,
                         .base = base};
}

// The installation's steps from the launcher's placement on, once the
// data tree is the installation's and the caller's first step has run.
Status InstallService(const InstallOptions& o, const store::Paths& paths, const OutputFn& out,
                      std::optional<platform::Node>* base) {
  const Service probe(ServiceDefinition(""), noop());
  auto exe = o.hooks.CurrentExecutable ? o.hooks.CurrentExecutable() : currentExecutable();
  if (!exe) return Fail(exe.error());
  // The bytes installed are those this elevated process was started from:
  // the folder a download runs from belongs to the user who downloaded it,
  // who could point the name elsewhere once the elevation was approved.
  const SourceOpener image = o.hooks.CurrentExecutable ? SourceOpener([path = *exe] {
    return platform::File::Open(path, platform::OpenMode::kRead);
  })
                                                       : SourceOpener(platform::OpenRunningImage);
  auto staged = stageFileFrom(*exe, image, InstallDir(), "kelvo-gateway-launcher.exe", 0755);
  if (!staged) return Fail(staged.error());
  if (auto r = replaceServiceWithin(probe, staged->first, staged->second, kCommitTimeLimit, o.hooks); !r) return r;
  removeLegacyBinaries(InstallDir(), kLegacyExecutables, out, store::VersionsDir(paths));

  Service service(ServiceDefinition(LauncherPath()), noop());
  if (auto reg = service.Register(); !reg) return Fail(Errorf("falha ao instalar o serviço: %w", reg.error()));
  if (auto r = runCmd("sc.exe", {"sidtype", kServiceName, "unrestricted"}, o.hooks); !r) return r;
  if (auto r = runCmd("sc.exe", {"privs", kServiceName, "SeChangeNotifyPrivilege"}, o.hooks); !r) return r;
  if (auto r = store::EnsureDirs(paths); !r) return Fail(Errorf("falha ao criar %s: %w", paths.Base, r.error()));
  const std::string versions = store::VersionsDir(paths);
  if (auto r = platform::MkdirAll(versions, 0750); !r) return Fail(Errorf("falha ao criar %s: %w", versions, r.error()));
  // Once more now that the old service has stopped: what it may have
  // planted since the first pass goes, and the tree stays the
  // administrators' own while the settings are written.
  if (auto r = takeDataTree(paths, treeOptions(o, out, false, base)); !r) return r;
  if (o.BeforeStart) {
    if (auto r = o.BeforeStart(paths); !r) return r;
  }
  // The service account gets its access last, right before its service
  // runs: nothing of the installation is written where it can write.
  if (auto r = takeDataTree(paths, treeOptions(o, out, true, base)); !r) return r;
  if (auto r = service.Start(); !r) return Fail(Errorf("serviço instalado, mas não iniciou: %w", r.error()));
  return Ok();
}

// An installation that failed while a service still runs (the old one,
// before its replacement, or restarted after a failed one) gives that
// service its access back: it goes on as it was.
void GiveBackToRunningService(const InstallOptions& o, const store::Paths& paths, const OutputFn& out,
                              std::optional<platform::Node>* base) {
  const Service probe(ServiceDefinition(""), noop());
  if (probe.Query() != State::kRunning) return;
  if (auto r = takeDataTree(paths, treeOptions(o, out, true, base)); !r) {
    out(Sprintf("Aviso: não foi possível devolver ao serviço em execução o acesso a %s (%v).\n", paths.Base,
                r.error()));
  }
}

// The installation once the tree is the administrators' own.
Status InstallTaken(const InstallOptions& o, const store::Paths& paths, const OutputFn& out,
                    std::optional<platform::Node>* base) {
  if (o.BeforeInstall) {
    if (auto r = o.BeforeInstall(paths); !r) return r;
  }
  // Registered before the service starts, so its first events already
  // show their texts in Event Viewer.
  const std::string launcher = LauncherPath();
  if (auto r = eventlog::RegisterSource(launcher); !r) {
    out(Sprintf("Aviso: não foi possível registrar a origem %s no Log de Eventos do Windows (%v).\n",
                eventlog::kSource, r.error()));
  }
  return InstallService(o, paths, out, base);
}

}  // namespace

Status requireAdmin() {
  if (!IsAdmin()) return Fail(Error::New("este comando precisa ser executado como administrador"));
  return Ok();
}

store::Paths MachineLayout(const Hooks& hooks) {
  if (hooks.ProgramData.empty()) return store::MachinePaths();
  return store::PathsAt(platform::JoinPath(hooks.ProgramData, "KelvoGateway"));
}

Status RefuseHomeOverride(std::string_view action) {
  // The service never reads the variable: an installation that followed it
  // would prepare a folder the service does not use.
  if (auto home = store::HomeOverride()) {
    return Fail(Error::New(Sprintf(
        "KELVO_GATEWAY_HOME está definida (%s): o serviço não usaria essa pasta; apague a variável para %s", *home,
        action)));
  }
  return Ok();
}

Status runCmd(const std::string& program, const std::vector<std::string>& args, const Hooks& hooks) {
  const auto fail = [&](const Error& e, std::string_view output) {
    return Fail(Errorf("%s %s: %v: %s", program, Joined(args), e, TrimSpace(output)));
  };
  auto dir = systemDir(hooks);
  if (!dir) return fail(dir.error(), "");
  std::mutex mu;
  std::string output;
  platform::SpawnOptions spawn{
      .Program = platform::JoinPath(*dir, ToolFile(program)),
      .Args = args,
      // The tools work in the system folder, never in the folder the
      // elevated console happened to be in, which an ordinary user may have
      // filled.
      .Dir = *dir,
      .Stdin = platform::Stdio::kNull,
      .Stdout = platform::Stdio::kPipe,
      .Stderr = platform::Stdio::kPipe,
      .OnOutput =
          [&](std::string_view data) {
            std::lock_guard lock(mu);
            output.append(data);
          },
      .NoWindow = true,
  };
  auto child = platform::Process::Start(spawn);
  if (!child) return fail(child.error(), "");
  auto done = (*child)->Wait();
  std::lock_guard lock(mu);
  if (!done) return fail(done.error(), output);
  if (!done->Status.Success()) return fail(Error::New(ExitText(done->Status)), output);
  return Ok();
}

Status replaceServiceWithin(const Service& service, const std::string& staged, const std::string& final,
                            Duration limit, const Hooks& hooks) {
  auto state = service.Query();
  const bool notInstalled = !state && state.error().Is(ErrNotInstalled);
  const bool running = state && *state == State::kRunning;
  // Stop and Start are not const on Service; they act on the registration
  // by name, so a copy of the object does the same.
  Service control(service.definition(), noop());
  if (running) {
    if (auto r = control.Stop(); !r) {
      discardStaged(staged);
      return Fail(Errorf("não foi possível parar o serviço instalado: %w", r.error()));
    }
  }
  if (auto c = commitFile(staged, final, limit, hooks); !c) {
    discardStaged(staged);
    if (!running) return c;
    if (auto s = control.Start(); !s) {
      return Fail(Errorf("%w; e o serviço anterior não voltou a rodar: %v", c.error(), s.error()));
    }
    return Fail(Errorf("%w (o serviço anterior voltou a rodar)", c.error()));
  }
  if (notInstalled) return Ok();
  if (auto r = service.Remove(); !r) return Fail(Errorf("não foi possível remover o serviço instalado: %w", r.error()));
  return Ok();
}

Status Install(const InstallOptions& o) {
  const OutputFn out = o.Out ? o.Out : [](std::string_view s) { platform::WriteStdout(s); };
  if (auto r = installSupported(); !r) return r;
  if (auto r = requireAdmin(); !r) return r;
  if (auto r = RefuseHomeOverride("instalar"); !r) return r;
  const store::Paths paths = MachineLayout(o.hooks);
  // A folder that anyone could have prepared becomes the installation's
  // before anything is written in it, the pre-download included: a Base
  // another user made goes aside unread, and the rest is taken without the
  // service account, which gets its access back only as its service starts.
  auto held = std::make_shared<HeldRecords>();
  logging::Logger heldLog(held, logging::Level::kInfo);
  auto claimed = ClaimBase(paths, ClaimOptions{.out = out,
                                               .log = o.Log != nullptr ? o.Log : &heldLog,
                                               .tree = o.hooks.Tree,
                                               .owner = o.hooks.Owner,
                                               .moveAside = o.hooks.MoveAside,
                                               .now = o.hooks.Clock});
  if (!claimed) return Fail(claimed.error());
  std::optional<platform::Node> base = std::move(*claimed);
  Status taken = takeDataTree(paths, treeOptions(o, out, false, &base));
  if (taken) held->Flush(paths.Logs, out);
  if (taken) taken = InstallTaken(o, paths, out, &base);
  if (!taken) {
    GiveBackToRunningService(o, paths, out, &base);
    return taken;
  }
  const std::string launcher = LauncherPath();
  out(Sprintf("Serviço %s instalado e iniciado (conta %s, lançador %s, dados em %s).\n", kServiceName,
              kServiceAccount, launcher, paths.Base));
  if (auto lnk = createStartMenuShortcut(launcher, o.hooks); lnk) {
    out(Sprintf("Atalho criado: %s (abre a tela local como administrador).\n", *lnk));
  } else {
    out(Sprintf("Aviso: não foi possível criar o atalho no Menu Iniciar (%v).\n", lnk.error()));
  }
  if (auto e = writeUninstallEntry(launcher); !e) {
    out(Sprintf("Aviso: não foi possível registrar em \"Aplicativos instalados\" (%v).\n", e.error()));
  }
  (o.hooks.EventLog ? o.hooks.EventLog : eventlog::OpenApplicationLog())
      ->Report(eventlog::EventId::kInstalled, eventlog::Level::kInformation, {build::kLauncherVersion, launcher});
  return Ok();
}

}  // namespace kelvo::svc
