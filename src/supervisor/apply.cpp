/*
 * Turns the result of a finished update check into the launcher's next state. applyCheck records
 * the outcome in status, then switches version or notes why it did not, plans the next check,
 * makes sure the gateway is running and writes the status out. switchTo stops the old child, moves
 * Current and Previous, saves, deletes other version folders and starts the new one. The
 * persistent state st and the retry timer with its counter are shared by these steps, so their
 * order matters.
 */
#include <algorithm>

#include "base/duration.h"
#include "folders/version_folders.h"
#include "fs/file.h"
#include "fs/path.h"
#include "supervisor/launcher.h"
#include "supervisor/schedule.h"

namespace kelvo::launcher {

void Launcher::applyCheck(const Context& ctx, checkResult r) {
  const Instant now = o.Clock->Now();
  status.LastCheck = now;
  // Null when no manifest was accepted. A failed download leaves both r.err and r.rel set, so the
  // published version is still shown as available.
  const update::Manifest* m = r.rel ? &*r.rel->Manifest : nullptr;
  if (m) {
    status.LatestAvailable = m->Version;
    status.LatestDeferredPercent = r.dec.deferred ? update::RolloutPercent(*m) : 0;
    status.LauncherOutdated = r.dec.outdated;
  }
  // When the launcher is stopping, nothing is saved or reported, no version is switched and no
  // child is started.
  if (ctx.Done()) return;
  // Whatever else the check found, the file itself passed signature and
  // manifest, so its expiry counts.
  if (m && KeepExpiry(&st, m->Channel, m->Expires)) saveState();

  // One failing streak for the Event Log, whichever way the check failed.
  noteCheckOutcome(now, r.err ? r.err->message() : r.dec.failure,
                   r.err && r.err->Is(update::ErrNetwork) ? eventlog::Level::kWarning : eventlog::Level::kError);
  // Must be tested before r.dec.install: that flag stays true when the download failed, and
  // switchTo would then select a version that was not installed.
  if (r.err) {
    status.LastError = r.err->message();
    if (r.err->Is(update::ErrNetwork)) {
      status.LastCheckResult = "offline";
      log->Warn("verificação de atualização sem rede", {{"motivo", r.reason}, {"erro", *r.err}});
    } else {
      status.LastCheckResult = "failed";
      log->Error("verificação de atualização falhou", {{"motivo", r.reason}, {"erro", *r.err}});
    }
  } else if (!r.dec.failure.empty()) {
    status.LastCheckResult = "failed";
    status.LastError = r.dec.failure;
    log->Error("atualização não aplicada", {{"motivo", r.reason}, {"erro", r.dec.failure}});
    if (r.dec.acceptSeen) markSeen(m->Published);
  } else if (r.dec.install) {
    switchTo(ctx, r);
  } else if (r.dec.deferred) {
    status.LastCheckResult = "up-to-date";
    status.LastError.clear();
    log->Info("versão em liberação gradual; esta instalação a recebe numa próxima etapa",
              {{"motivo", r.reason},
               {"versao", m->Version},
               {"percentual", update::RolloutPercent(*m)},
               {"atual", st.Current}});
  } else {
    status.LastCheckResult = "up-to-date";
    status.LastError.clear();
    if (!r.dec.note.empty()) {
      log->Info("nenhuma versão a instalar", {{"motivo", r.reason},
                                               {"detalhe", r.dec.note},
                                               {"publicada", m ? m->Version : std::string()},
                                               {"atual", st.Current}});
    }
    if (r.dec.acceptSeen) markSeen(m->Published);
  }

  if (r.dec.outdated && r.dec.failure.empty()) {
    log->Warn("há um lançador mais novo publicado; reinstale o lançador quando puder", {{"lancador", o.Version}});
    // The log says it at every check; the Event Log once a run.
    if (!outdatedReported) {
      o.EventLog->Report(eventlog::EventId::kLauncherOutdated, eventlog::Level::kWarning, {o.Version});
      outdatedReported = true;
    }
  }
  // Only r.err leads to nightlyRetry. A refusal held in r.dec.failure counts as a finished check
  // and waits for the next regular night.
  if (r.reason == "madrugada") {
    const Zone zone = o.Clock->TimeZone();
    nightlyAt = r.err ? nightlyRetry(now, st.InstallID, zone) : nextNightly(now, st.InstallID, zone);
  }
  // Here too a refusal in r.dec ends the retries. New ones are planned only when a current version
  // exists and the check was not the nightly one, which has just been given its own time.
  if (!r.err) {
    stopCheckRetry();
  } else if (r.reason != "madrugada" && !st.Current.empty()) {
    scheduleCheckRetry(now);
  }
  started = true;
  // Covers the outcomes that did not go through switchTo. An armed restart timer is left to start
  // the child itself, so its wait is not cut short.
  if (!child_ && !restartTimer.armed()) startCurrent(ctx);
  writeStatus();
}

// Only moves forward; an equal or earlier date leaves the file unwritten.
void Launcher::markSeen(const Instant& published) {
  if (published > st.LastSeenPublished) {
    st.LastSeenPublished = published.UTC();
    saveState();
  }
}

void Launcher::switchTo(const Context& ctx, const checkResult& r) {
  const update::Manifest& m = *r.rel->Manifest;
  const std::string v = m.Version;
  if (child_) {
    log->Info("parando o gateway para trocar de versão", {{"de", child_->ver}, {"para", v}});
    stopChild(o.StopTimeout);
  }
  restartTimer.stop();
  // From 1.4.0 to 1.5.0, Previous becomes 1.4.0; going back to 1.4.0 then swaps the two.
  // Installing the current version again leaves Previous alone.
  if (!st.Current.empty() && st.Current != v) st.Previous = st.Current;
  st.Current = v;
  // Needed when Current was empty and Previous already named v; otherwise both would name the same
  // version.
  if (st.Previous == v) st.Previous.clear();
  if (m.Published > st.LastSeenPublished) st.LastSeenPublished = m.Published.UTC();
  // Saved before cleanupVersions, so that the stored state already names the new pair when the
  // other folders are deleted.
  saveState();
  cleanupVersions();
  probation = v;
  restartWait = o.RestartMin;
  status.LastUpdate = o.Clock->Now();
  status.LastCheckResult = "updated";
  status.LastError.clear();
  log->Info("gateway atualizado", {{"versao", v}, {"anterior", st.Previous}, {"motivo", r.reason}});
  o.EventLog->Report(eventlog::EventId::kGatewayUpdated, eventlog::Level::kInformation,
                     {st.Previous.empty() ? "(nenhuma)" : st.Previous, v, r.reason});
  startCurrent(ctx);
}

// Keeps only the folders named by st, so Current and Previous must be up to date before the call.
// A folder that can't be deleted does not stop the loop.
void Launcher::cleanupVersions() {
  for (const std::string& name : versionFolders(versionsDir)) {
    if (name == st.Current || name == st.Previous) continue;
    if (auto r = platform::RemoveAll(platform::JoinPath(versionsDir, name)); !r) {
      log->Warn("não foi possível apagar versão antiga (nova tentativa na próxima troca)",
                {{"versao", name}, {"erro", r.error()}});
    } else {
      log->Info("versão antiga apagada", {{"versao", name}});
    }
  }
}

void Launcher::scheduleCheckRetry(const Instant& now) {
  if (checkRetryTimer.armed()) return;
  // The count is held to the last entry: with three waits, the fourth and later retries use the
  // third. The list must not be empty, or size() - 1 would wrap around.
  const size_t i = std::min<size_t>(static_cast<size_t>(checkRetryN), o.CheckRetry.size() - 1);
  const Duration wait = o.CheckRetry[i];
  const Instant at = now.Add(wait);
  // A retry that would fall at or after the nightly check is not planned, and the counter does not
  // advance.
  if (!(at < nightlyAt)) return;
  ++checkRetryN;
  checkRetryTimer.arm(wait);
  checkRetryAt = at;
  log->Info("nova verificação de atualização agendada", {{"em", wait}});
}

void Launcher::stopCheckRetry() {
  checkRetryTimer.stop();
  checkRetryAt = Instant();
  // The next failure starts again from the first, and not the latest, wait.
  checkRetryN = 0;
}

// An empty failure text stands for a check that succeeded. failingChecks decides when a streak is
// worth an event, so most of the logic of repetition stays out of here.
void Launcher::noteCheckOutcome(const Instant& now, const std::string& failure, eventlog::Level level) {
  switch (failingChecks.Note(now, !failure.empty())) {
    case FailingChecks::Report::kFailing:
      o.EventLog->Report(eventlog::EventId::kChecksFailing, level, {failure});
      break;
    case FailingChecks::Report::kRecovered:
      o.EventLog->Report(eventlog::EventId::kChecksRecovered, eventlog::Level::kInformation, {});
      break;
    case FailingChecks::Report::kNothing:
      break;
  }
}

}  // namespace kelvo::launcher
