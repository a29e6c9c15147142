/*
 * Runs an update check on its own thread and hands the result back as an event. beginCheck copies
 * what the check needs and starts the thread; UpdatePass then fetches the manifest, refuses a
 * replayed one, decides, and downloads the version if one is to be installed. Each step that fails
 * ends the pass with r.err set. The launcher's state is not changed by the thread: the checkDone
 * event carries everything back.
 */
#include <chrono>
#include <thread>

#include "fetch/install.h"
#include "fetch/reuse.h"
#include "folders/version_folders.h"
#include "fs/path.h"
#include "supervisor/launcher.h"
#include "supervisor/progress.h"
#include "supervisor/update_pass.h"

namespace kelvo::launcher {

// The check task's body: it sees only its own copies, so nothing of the
// supervisor is shared with it.
checkResult UpdatePass(const Context& ctx, const update::Client& client, const State& snapshot,
                       const std::string& channel, const std::string& platform, const std::string& version,
                       const std::string& versionsDir, bool manual, logging::Logger& log) {
  checkResult r;
  auto rel = client.FetchManifest(ctx, channel);
  if (!rel) {
    r.err = rel.error();
    return r;
  }
  // A replayed file fails like one that could not be fetched: nothing of it
  // is shown or recorded as published.
  if (Status fresh = CheckNotReplayed(*rel->Manifest, snapshot, client.now()); !fresh) {
    r.err = fresh.error();
    return r;
  }
  r.rel = std::move(*rel);
  r.dec = decide(*r.rel->Manifest, platform, version, snapshot, manual);
  if (r.dec.install) {
    log.Info("nova versão do gateway disponível; baixando",
             {{"versao", r.rel->Manifest->Version}, {"atual", snapshot.Current}});
    // Whatever the installed versions already have is copied, not fetched.
    update::InstallReuse reuse{.Installed = {snapshot.Current, snapshot.Previous}};
    const auto start = std::chrono::steady_clock::now();
    auto dir = update::InstallVersion(client, ctx, versionsDir, &*r.rel, platform, &reuse);
    if (dir) {
      r.dir = *dir;
      // The elapsed time includes verification, which is subtracted for the log: 10 s in all with
      // 2 s of verification gives a download of 8 s.
      const Duration took = std::chrono::steady_clock::now() - start;
      log.Info("nova versão baixada e conferida", {{"versao", r.rel->Manifest->Version},
                                                   {"download", took - reuse.Verification},
                                                   {"verificacao", reuse.Verification}});
      if (!reuse.Taken.empty()) {
        int64_t saved = 0;
        for (const update::ReusedFile& f : reuse.Taken) saved += f.Bytes;
        log.Info("arquivos copiados de versões instaladas em vez de baixados",
                 {{"versao", r.rel->Manifest->Version},
                  {"arquivos", update::DescribeReused(reuse.Taken)},
                  {"bytes_nao_baixados", saved}});
      }
    } else {
      // r.rel and r.dec stay filled in beside the error, so applyCheck can still show the version,
      // but it has to look at r.err first.
      r.err = dir.error();
    }
  }
  return r;
}

// Logs once per quarter instead of at every call. The last quarter is held through a shared
// pointer, so copies of the returned function count together; it starts at -1 so that quarter 0 is
// logged too.
std::function<void(int64_t, int64_t)> progressLogger(std::shared_ptr<logging::Logger> log) {
  auto last = std::make_shared<int64_t>(-1);
  return [log = std::move(log), last](int64_t done, int64_t total) {
    if (total < 1) return;
    // Whole-number division gives 0 to 4: 30 of 100 bytes is 120 / 100, so quarter 1.
    const int64_t quarter = (4 * done) / total;
    if (quarter == *last) return;
    *last = quarter;
    log->Info("baixando o gateway", {{"baixado_mb", done / 1048576}, {"total_mb", total / 1048576}});
  };
}

void Launcher::beginCheck(const Context& ctx, const std::string& reason) {
  // One check at a time; a request made meanwhile is logged and dropped, not queued.
  if (checking) {
    log->Info("verificação de atualização já em andamento", {{"motivo", reason}});
    return;
  }
  auto [checkCtx, cancel] = Context::WithCancel(ctx);
  checking = true;
  checkCancel = cancel;
  State snapshot = clone(st);
  // A current version whose folder is gone is treated as not installed, so the check can decide to
  // fetch it again. Only the snapshot is changed; st still names it.
  if (!snapshot.Current.empty() && !dirExists(platform::JoinPath(versionsDir, snapshot.Current))) {
    snapshot.Current.clear();
  }
  log->Info("verificando atualização", {{"motivo", reason}, {"canal", channel}});
  // Everything is captured by value, with members copied under their own names, so the thread does
  // not reach through this.
  checkThread = std::thread([ctx = checkCtx, client = *client, reason, snapshot = std::move(snapshot), channel = channel,
               platform = o.Platform, version = o.Version, dir = versionsDir, log = log, events = events] {
    checkResult r = UpdatePass(ctx, client, snapshot, channel, platform, version, dir, reason == "pedido manual", *log);
    r.reason = reason;
    events->push(checkDone{std::move(r)});
  });
}

}  // namespace kelvo::launcher
