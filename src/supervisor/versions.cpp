/*
 * Keeps the gateway child process running from a verified version folder and moves to another
 * installed version when one fails. startCurrent verifies and spawns st.Current; an unexpected
 * exit goes through onChildExit to handleExit, which counts strikes and either rolls back to
 * st.Previous or arms a restart timer with a growing wait. dropVersion deletes a version's folder,
 * takes it out of the state and saves the result. The child's wait thread only pushes an event, so
 * the members here are used without locks and belong to the loop that receives it.
 */
#include "base/format.h"
#include "folders/verify.h"
#include "folders/version_folders.h"
#include "fs/file.h"
#include "fs/path.h"
#include "supervisor/launcher.h"

namespace kelvo::launcher {
namespace {

using std::chrono::seconds;

// Uptime for the log, to the nearest whole second.
Duration roundedToSecond(Duration d) {
  return std::chrono::round<seconds>(d);
}

}  // namespace

// Loops because dropVersion changes st.Current to the previous version or to empty, so each round
// tries what is left. It ends with a running child, a scheduled restart or no version to run.
void Launcher::startCurrent(const Context& ctx) {
  stopRestartTimer();
  while (!child_) {
    if (st.Current.empty()) {
      scheduleNoVersionRetry(ctx);
      return;
    }
    stopRetryTimer();
    // A copy, not a reference to st.Current: dropVersion reassigns st.Current and goes on
    // comparing against the name it was given.
    const std::string version = st.Current;
    const std::string folder = platform::JoinPath(versionsDir, version);
    if (o.beforeVerify) o.beforeVerify(folder);
    // What was verified stays open until the gateway has started from it, so
    // nothing can change it in between.
    Result<update::VerifiedFolder> v = verifyHeld(folder, version);
    if (!v) {
      // The count outlives the deleted folder, so it spans downloads of the same version until
      // markHealthy or a refusal erases it. With MaxStrikes at 3, the first two failures delete
      // the folder and the third also refuses the version.
      const int n = ++verifyFails[version];
      log->Error("a versão instalada do gateway não confere com o manifesto assinado; não será executada",
                 {{"versao", version}, {"erro", v.error()}, {"falhas_seguidas", n}});
      status.LastError = Sprintf("versão %s adulterada ou corrompida: apagada para baixar de novo", version);
      const bool refuse = n >= o.MaxStrikes;
      if (refuse) {
        verifyFails.erase(version);
        status.LastError = Sprintf("versão %s não conferiu %d vezes seguidas depois de baixada e foi recusada",
                                   version, o.MaxStrikes);
        status.LastCheckResult = "failed";
      }
      // LastError has to be set before this call, which copies it into the refusal event and
      // writes the status.
      dropVersion(version, refuse);
      if (started) beginCheck(ctx, "reparo");
      continue;
    }
    auto c = spawn(version, folder, v->Find(update::GatewayBinary(o.Platform)));
    if (!c) {
      log->Error("falha ao iniciar o gateway", {{"versao", version}, {"erro", c.error()}});
      // Zero uptime makes a failed launch count like an immediate crash, so a version in probation
      // gets a strike.
      handleExit(ctx, version, Duration::zero());
      return;
    }
    child_ = *c;
    log->Info("gateway iniciado", {{"versao", version}, {"pid", child_->pid()}});
    o.EventLog->Report(eventlog::EventId::kGatewayStarted, eventlog::Level::kInformation, {version});
  }
}

// The held folder is released on return, so this tells only whether it verifies now; startCurrent
// verifies again before running it.
Status Launcher::verify(const std::string& folder, const std::string& version) {
  if (auto v = verifyHeld(folder, version); !v) return Fail(v.error());
  return Ok();
}

Result<update::VerifiedFolder> Launcher::verifyHeld(const std::string& folder, const std::string& version) {
  return update::VerifyVersionFolder(folder, version, o.Platform, keys());
}

// A failed deletion is only logged and the state changes all the same. With Current 1.2 and
// Previous 1.1, dropping 1.2 leaves Current 1.1 and Previous empty, or both empty when the folder
// of 1.1 is missing.
void Launcher::dropVersion(const std::string& version, bool refuse) {
  if (auto r = platform::RemoveAll(platform::JoinPath(versionsDir, version)); !r) {
    log->Warn("não foi possível apagar a pasta da versão", {{"versao", version}, {"erro", r.error()}});
  }
  if (refuse && !isBad(st, version)) {
    if (!st.Bad) st.Bad.emplace();
    st.Bad->push_back(version);
    o.EventLog->Report(eventlog::EventId::kVersionRefused, eventlog::Level::kError, {version, status.LastError});
  }
  if (version == st.Current) {
    const bool usable = !st.Previous.empty() && dirExists(platform::JoinPath(versionsDir, st.Previous));
    st.Current = usable ? st.Previous : std::string();
    st.Previous.clear();
  } else if (version == st.Previous) {
    st.Previous.clear();
  }
  if (version == probation) probation.clear();
  saveState();
  writeStatus();
}

// Needs child_ to be set. It is emptied first because startCurrent, reachable through handleExit,
// spawns only while child_ is empty.
void Launcher::onChildExit(const Context& ctx) {
  std::shared_ptr<child> c = std::move(child_);
  child_.reset();
  c->cleanup();
  if (c->stopping) return;
  const Duration uptime = std::chrono::steady_clock::now() - c->started;
  log->Warn("o gateway parou de forma inesperada", {{"versao", c->ver},
                                                     {"erro", c->exitDescription()},
                                                     {"no_ar", roundedToSecond(uptime)},
                                                     {"saida", c->tail()}});
  handleExit(ctx, c->ver, uptime);
}

// Only a version in probation that ran for less than HealthyAfter collects strikes; other exits
// just restart. After a rollback no restart is scheduled here, because rollBack has already called
// startCurrent.
void Launcher::handleExit(const Context& ctx, const std::string& version, Duration uptime) {
  if (uptime >= o.HealthyAfter) markHealthy(version);
  const bool strike = version == probation && uptime < o.HealthyAfter;
  if (strike && ++strikes[version] >= o.MaxStrikes) {
    strikes.erase(version);
    if (rollBack(ctx, version)) return;
    log->Error("versão nova do gateway com falha e sem anterior para voltar", {{"versao", version}});
    status.LastError = Sprintf(
        "a versão %s caiu %d vezes ao iniciar e não há versão anterior para voltar; tentando de novo com espera "
        "crescente (veja o log do gateway em %s)",
        version, o.MaxStrikes, o.Paths.Logs);
    status.LastCheckResult = "failed";
    // Remembered so that markHealthy can turn the failed status back to updated if this version
    // later stays up.
    crashNoPrev = version;
    writeStatus();
  }
  scheduleRestart();
}

// The previous version is verified before the failing one is dropped, so false means nothing was
// changed and the failing version is still there to retry.
bool Launcher::rollBack(const Context& ctx, const std::string& version) {
  const std::string prev = st.Previous;
  if (prev.empty() || !verify(platform::JoinPath(versionsDir, prev), prev)) return false;
  log->Error("versão nova do gateway com falha; revertendo", {{"versao", version}, {"anterior", prev}});
  o.EventLog->Report(eventlog::EventId::kRolledBack, eventlog::Level::kError,
                     {version, prev, Sprintf("caiu %d vezes ao iniciar", o.MaxStrikes)});
  status.LastError =
      Sprintf("a versão %s caiu %d vezes ao iniciar e foi recusada; voltando para a %s", version, o.MaxStrikes, prev);
  status.LastCheckResult = "failed";
  dropVersion(version, true);
  // The restored version starts with the shortest wait instead of the one its failing successor
  // had built up.
  restartWait = o.RestartMin;
  startCurrent(ctx);
  return true;
}

void Launcher::markHealthy(const std::string& version) {
  if (version == probation) {
    log->Info("versão do gateway saudável", {{"versao", version}});
    probation.clear();
  }
  if (version == crashNoPrev) {
    crashNoPrev.clear();
    status.LastCheckResult = "updated";
    status.LastError.clear();
    writeStatus();
  }
  strikes.erase(version);
  verifyFails.erase(version);
  restartWait = o.RestartMin;
}

// The timer takes the present wait before it is doubled. With a minimum of 1 s and a maximum of 10
// s the waits run 1, 2, 4, 8, 10, 10, until markHealthy or a rollback resets them.
void Launcher::scheduleRestart() {
  stopRestartTimer();
  log->Info("reiniciando o gateway", {{"em", restartWait}});
  restartTimer.arm(restartWait);
  restartWait = std::min(restartWait * 2, o.RestartMax);
}

void Launcher::scheduleNoVersionRetry(const Context&) {
  // A pending try is left as it is, so repeated calls neither postpone it nor double the wait.
  if (checking || retryTimer.armed()) return;
  const Duration wait = retryWait;
  retryWait = std::min(wait * 2, o.OfflineMax);
  retryTimer.arm(wait);
  retryAt = o.Clock->Now().Add(wait);
  log->Warn("nenhuma versão do gateway instalada; nova tentativa de download", {{"em", wait}});
  writeStatus();
}

void Launcher::stopRetryTimer() {
  retryTimer.stop();
  retryAt = Instant();
  retryWait = o.OfflineMin;
}

void Launcher::stopRestartTimer() { restartTimer.stop(); }

Result<std::shared_ptr<child>> Launcher::spawn(const std::string& ver, const std::string& dir,
                                               const platform::File* image) {
  ChildSettings s;
  s.Platform = o.Platform;
  s.Base = o.Paths.Base;
  s.LauncherVersion = o.Version;
  s.ExtraEnv = o.ChildEnv;
  s.Image = image;
  // The wait thread only says which child ended (it may end before spawn
  // returns); the loop decides whether that one still matters.
  const uint64_t id = ++childSeq;
  // Captures the queue and the number but not the launcher, since it runs on the wait thread.
  s.OnDone = [events = this->events, id] { events->push(childDone{id}); };
  auto c = child::spawn(ver, dir, s, *log);
  if (c) childID = id;
  return c;
}

void Launcher::stopChild(Duration timeout) {
  if (!child_) return;
  std::shared_ptr<child> c = std::move(child_);
  child_.reset();
  // Set before stdin is closed, so that an exit caused by the request is never taken for a crash.
  // The whole stop can last the given timeout plus 10 s after the kill.
  c->stopping = true;
  c->closeStdin();
  if (!c->waitDone(timeout)) {
    log->Warn("o gateway não parou a tempo; encerrando à força", {{"versao", c->ver}, {"espera", timeout}});
    c->kill();
    if (!c->waitDone(std::chrono::seconds(10))) {
      log->Error("o gateway não terminou nem à força", {{"versao", c->ver}, {"pid", c->pid()}});
    }
  }
  c->cleanup();
}

}  // namespace kelvo::launcher
