/*
 * Brings the supervisor from its settings and the files on disk to the point where the loop can
 * start. The order matters: the base check precedes any folder, the lock precedes the clean-up and
 * the state, and the install id precedes the nightly time drawn from it. Trouble with folders, the
 * lock, the client or the keys stops the start; the rest is logged and worked around.
 */
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "folders/staging.h"
#include "folders/version_folders.h"
#include "fs/file.h"
#include "fs/path.h"
#include "release/version.h"
#include "store/atomic_file.h"
#include "store/base_check.h"
#include "store/status_file.h"
#include "supervisor/launcher.h"
#include "supervisor/progress.h"
#include "supervisor/schedule.h"

namespace kelvo::launcher {
Status Launcher::prepare() {
  // Before anything is created or read under Base: a link planted there
  // would carry the folders, the state and the gateway elsewhere.
  if (auto r = checkMachineBase(o.Paths, &o.Tree); !r) return r;
  if (auto r = store::EnsureDirs(o.Paths); !r) {
    return Fail(Errorf("falha ao criar as pastas em %s: %w", o.Paths.Base, r.error()));
  }
  if (auto r = platform::MkdirAll(versionsDir, 0750); !r) {
    return Fail(Errorf("falha ao criar %s: %w", versionsDir, r.error()));
  }
  auto lock = lockInstance(versionsDir);
  if (!lock) {
    if (lock.error().Is(ErrAlreadyRunning)) {
      return Fail(Error::New(Sprintf(
          "outro lançador já está rodando com a pasta %s (o serviço já está no ar? veja \"kelvo-gateway-launcher status\")",
          o.Paths.Base)));
    }
    return Fail(Errorf("falha ao travar %s: %w", versionsDir, lock.error()));
  }
  // Held from here on, because the clean-up and the state below would disturb another launcher
  // working in the same folder.
  unlock = std::move(*lock);

  if (auto r = update::CleanupDownloads(versionsDir); !r) {
    log->Warn("não foi possível apagar downloads interrompidos", {{"erro", r.error()}});
  }

  auto loaded = LoadState(versionsDir);
  st = loaded ? std::move(*loaded) : recoverState(loaded.error());
  // Remembers a new install id, so that it and a channel change are written in one save.
  bool changed = false;
  if (auto made = ensureInstallID(&st); !made) {
    // Without a random source the nightly minute falls back to the empty
    // id's; everything else works, so this is no reason to stay down.
    log->Error("falha ao criar a identidade da instalação", {{"erro", made.error()}});
  } else {
    changed = *made;
  }

  std::string ch = chosenChannel(o.Channel, st);
  if (!update::ValidChannel(ch)) {
    log->Error("canal de atualização inválido; usando stable", {{"canal", ch}});
    ch = kDefaultChannel;
  }
  channel = ch;
  // A state without LastSeenChannel falls back to its own Channel, then to the default. With that
  // field blank and Channel "beta", a start on stable counts as a change and clears the last seen
  // time.
  const std::string previousChannel = FirstNonBlank({st.LastSeenChannel, st.Channel, kDefaultChannel});
  if (previousChannel != channel && !st.LastSeenPublished.IsZero()) {
    log->Info("canal de atualização trocado; o último manifesto visto era de outro canal",
              {{"antes", previousChannel}, {"agora", channel}});
    st.LastSeenPublished = Instant();
  }
  if (st.LastSeenChannel == channel) {
    if (changed) saveState();
  } else {
    st.LastSeenChannel = channel;
    saveState();
  }

  const std::string address = chosenUpdateURL(o.BaseURL, st);
  auto c = update::NewClient(address, o.Version);
  // An empty address is not tried again, as the second call would be the same; its error is
  // returned below.
  if (!c && !address.empty()) {
    log->Error("endereço de atualização inválido; usando o padrão", {{"endereco", address}, {"erro", c.error()}});
    c = update::NewClient("", o.Version);
  }
  if (!c) return Fail(c.error());
  if (o.Keys) {
    // One unusable key fails the whole start, before the set is handed to the client.
    for (const auto& [id, key] : *o.Keys) {
      if (auto bad = update::CheckPublicKey(key); !bad) return Fail(Errorf("chave confiável %q: %w", id, bad.error()));
    }
    c->Keys = *o.Keys;
  }
  c->Progress = progressLogger(log);
  // A channel file's expiry is judged by the supervisor's own clock.
  c->Now = [clock = o.Clock] { return clock->Now(); };
  // Runs after the settings above, so the hook can replace any of them.
  if (o.ClientHook) o.ClientHook(*c);
  client = std::move(*c);

  const Instant now = o.Clock->Now();
  lastTick = now;
  nightlyAt = nextNightly(now, st.InstallID, o.Clock->TimeZone());
  // Has to start equal to RestartMin: onTick takes any other value as a wait lengthened by earlier
  // restarts.
  restartWait = o.RestartMin;
  retryWait = o.OfflineMin;

  status = store::LauncherStatus{};
  status.LauncherVersion = o.Version;
  status.Channel = channel;
  status.Current = st.Current;
  status.Previous = st.Previous;
  status.Bad = st.Bad.value_or(std::vector<std::string>{});
  // The versions and channel above come from this start, while the history of checks carries over
  // from the last record. The first test is for a failed read, the second for no record; either
  // way the history stays empty.
  if (auto prev = store::ReadLauncherStatus(o.Paths); prev && *prev) {
    status.LastCheck = (*prev)->LastCheck;
    status.LastCheckResult = (*prev)->LastCheckResult;
    status.LastError = (*prev)->LastError;
    status.LastUpdate = (*prev)->LastUpdate;
    status.LatestAvailable = (*prev)->LatestAvailable;
    status.LatestDeferredPercent = (*prev)->LatestDeferredPercent;
  }
  return Ok();
}

// Keeps a copy of the unreadable state, then rebuilds the versions from the folders that verify. A
// failed copy does not stop this.
State Launcher::recoverState(const Error& loadErr) {
  const std::string path = platform::JoinPath(versionsDir, kStateFileName);
  const std::string copy = path + ".corrupt";
  // A file too big to load is kept only up to the limit.
  if (auto data = platform::ReadFilePrefix(path, kMaxStateFileBytes)) {
    if (auto w = store::WriteFileAtomic(copy, *data); !w) {
      log->Warn("não foi possível guardar a cópia do estado ilegível", {{"erro", w.error()}});
    }
  }
  std::vector<std::string> names = versionFolders(versionsDir);
  // Newest first, so the first folder that verifies becomes Current and the next one Previous.
  // With 1.4.0 damaged and 1.3.0 and 1.2.0 intact, the result is 1.3.0 and 1.2.0.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return update::CompareVersions(a, b) > 0; });
  // Only the two versions are filled in; other fields, such as the refused versions, keep State's
  // defaults.
  State rebuilt;
  for (const std::string& name : names) {
    if (!verify(platform::JoinPath(versionsDir, name), name)) continue;
    if (rebuilt.Current.empty()) {
      rebuilt.Current = name;
    } else {
      rebuilt.Previous = name;
      break;
    }
  }
  log->Error(
      "estado do lançador ilegível; versão atual reconstruída a partir das pastas instaladas (canal e endereço de "
      "atualização voltam ao padrão ou às variáveis do serviço: refaça o install --channel/--update-url se usava "
      "outros)",
      {{"erro", loadErr}, {"copia", copy}, {"atual", rebuilt.Current}, {"anterior", rebuilt.Previous}});
  return rebuilt;
}

// A failed save is only logged: the run goes on with `st` in memory, and a later save writes it
// whole.
void Launcher::saveState() {
  if (auto r = SaveState(versionsDir, st); !r) {
    log->Error("falha ao gravar o estado do lançador", {{"erro", r.error()}});
  }
}

}  // namespace kelvo::launcher
