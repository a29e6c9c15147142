/*
 * Runs the launcher as a process that holds one instance lock until it is told to stop. New fills
 * in the options, then Run has prepare create the folders and take the lock, blocks on the context
 * and releases the lock at the end.
 */
#include "launcher/supervisor.h"

#include "base/build_info.h"
#include "base/format.h"
#include "launcher/lock.h"
#include "platform/file.h"

namespace kelvo::launcher {
namespace {

void ApplyDefaults(Options& o) {
  // A negative period is replaced too, not just zero.
  if (o.Tick <= Duration::zero()) o.Tick = kDefaultTick;
  if (o.Version.empty()) o.Version = build::kLauncherVersion;
  if (o.Platform.empty()) o.Platform = build::kPlatformKey;
  if (!o.Logger) o.Logger = logging::Default();
}

Result<InstanceLock> prepare(const Options& o) {
  if (auto r = config::EnsureDirs(o.Paths); !r) {
    return Fail(Errorf("falha ao criar as pastas em %s: %w", o.Paths.Base, r.error()));
  }
  const std::string versions = config::VersionsDir(o.Paths);
  if (auto r = platform::MkdirAll(versions, 0750); !r) return Fail(Errorf("falha ao criar %s: %w", versions, r.error()));
  // The folder must exist before the lock is taken on it. A lock held by another launcher gets its
  // own message, which points to the status command.
  auto lock = lockInstance(versions);
  if (!lock) {
    if (lock.error().Is(ErrAlreadyRunning)) {
      return Fail(Errorf("outro lançador já está rodando com a pasta %s (o serviço já está no ar? veja \"kelvo-gateway-launcher status\")",
                         o.Paths.Base));
    }
    return Fail(Errorf("falha ao travar %s: %w", versions, lock.error()));
  }
  return lock;
}

}  // namespace

Result<std::unique_ptr<Launcher>> Launcher::New(Options o) {
  ApplyDefaults(o);
  return std::unique_ptr<Launcher>(new Launcher(std::move(o)));
}

kelvo::Status Launcher::Run(const Context& ctx) {
  auto lock = prepare(o_);
  if (!lock) return Fail(lock.error());
  o_.Logger->Info("lançador iniciado", {{"versao", o_.Version}, {"plataforma", o_.Platform}});
  ctx.Wait();
  o_.Logger->Info("lançador parado");
  lock->Release();
  return Ok();
}

}  // namespace kelvo::launcher
