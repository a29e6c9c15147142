/*
 * Runs the supervisor's event loop on the calling thread. After the preparation and a first check,
 * each pass waits for a queued event or the nearest deadline and deals with one thing, until
 * cancellation leads to the shutdown. Other threads only push events, so the supervisor's fields
 * need no lock.
 */
#include <thread>

#include "base/build_info.h"
#include "fs/file.h"
#include "platform/localtime.h"
#include "platform/sys_error.h"
#include "supervisor/launcher.h"
#include "supervisor/schedule.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

class wallClock : public Clock {
 public:
  Instant Now() override { return platform::LocalNow().TruncateToSecond(); }
};

void orDefault(Duration* d, Duration def) {
  if (*d <= Duration::zero()) *d = def;
}

bool due(const loopTimer& t, SteadyTime now) { return t.armed() && *t.at <= now; }

}  // namespace

std::shared_ptr<Clock> realClock() { return std::make_shared<wallClock>(); }

void defaults(Options* o) {
  if (o->Platform.empty()) o->Platform = build::kPlatformKey;
  if (o->Version.empty()) o->Version = build::kLauncherVersion;
  if (!o->Clock) o->Clock = realClock();
  if (!o->Logger) o->Logger = logging::Default();
  if (!o->EventLog) o->EventLog = eventlog::Discard();
  orDefault(&o->Tick, kDefaultTick);
  orDefault(&o->HealthyAfter, 2min);
  orDefault(&o->StopTimeout, 30s);
  orDefault(&o->ShutdownTimeout, 25s);
  orDefault(&o->RestartMin, 1s);
  orDefault(&o->RestartMax, 60s);
  orDefault(&o->OfflineMin, 30s);
  orDefault(&o->OfflineMax, 10min);
  if (o->MaxStrikes < 1) o->MaxStrikes = 3;
  if (o->CheckRetry.empty()) o->CheckRetry = {5min, 15min, 1h, 2h};
}

// The defaults come first, since `log` is copied from a Logger that may be null until then.
Launcher::Launcher(Options opts) : o(std::move(opts)) {
  defaults(&o);
  log = o.Logger;
  versionsDir = store::VersionsDir(o.Paths);
  events = std::make_shared<eventQueue>();
}

// Destroying a std::thread that is still joinable would end the process, hence the detach.
Launcher::~Launcher() {
  // Only a check that ignored cancellation through the whole shutdown wait
  // is still running here; it owns everything it touches.
  if (checkThread.joinable()) checkThread.detach();
}

std::unique_ptr<Launcher> Launcher::New(Options o) { return std::unique_ptr<Launcher>(new Launcher(std::move(o))); }

const update::KeySet& Launcher::keys() const { return o.Keys ? *o.Keys : update::TrustedKeys(); }

Status Launcher::Run(const Context& ctx) {
  if (auto r = prepare(); !r) {
    // The preparation can fail after taking the lock, on a bad key for instance; this frees it
    // without waiting for the destructor.
    unlock.reset();
    return r;
  }
  log->Info("lançador iniciado", {{"versao", o.Version},
                                  {"canal", channel},
                                  {"site", client->BaseURL},
                                  {"plataforma", o.Platform},
                                  {"atual", st.Current}});
  beginCheck(ctx, "partida");
  writeStatus();

  // Cancellation reaches the loop as one more event.
  std::thread watcher([ctx, events = events] {
    ctx.Wait();
    events->push(cancelled{});
  });
  SteadyTime nextTick = std::chrono::steady_clock::now() + o.Tick;
  for (;;) {
    // The earliest deadline wins: with the tick 30 s away and a restart due in 1 s, the wait is 1
    // s.
    std::optional<SteadyTime> deadline = nextTick;
    for (const loopTimer* t : {&restartTimer, &retryTimer, &checkRetryTimer}) {
      if (t->armed() && *t->at < *deadline) deadline = t->at;
    }
    // Events go before timers, which are looked at only when the wait ran out with the queue
    // empty.
    if (auto ev = events->pop(deadline)) {
      if (std::holds_alternative<cancelled>(*ev)) break;
      handle(ctx, std::move(*ev));
      continue;
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    // One due timer is served per pass. Another that is also due keeps its past deadline, so the
    // next wait returns at once and its turn comes then.
    if (due(restartTimer, now)) {
      // Stopped before the call, so that a restart armed during it is not wiped.
      restartTimer.stop();
      startCurrent(ctx);
    } else if (due(retryTimer, now)) {
      retryTimer.stop();
      retryAt = Instant();
      beginCheck(ctx, "nova tentativa");
    } else if (due(checkRetryTimer, now)) {
      checkRetryTimer.stop();
      checkRetryAt = Instant();
      beginCheck(ctx, "nova tentativa");
    } else if (now >= nextTick) {
      // Counted from now, so ticks missed during long work are dropped, not made up for.
      nextTick = now + o.Tick;
      onTick(ctx);
    }
  }
  shutdown();
  // The loop ends only on the event this thread pushes last, so the join does not hold up the
  // exit.
  watcher.join();
  unlock.reset();
  return Ok();
}

void Launcher::handle(const Context& ctx, loopEvent ev) {
  if (auto* done = std::get_if<checkDone>(&ev)) {
    checking = false;
    if (checkCancel) checkCancel();
    // Delivering was the task's last act; joined now rather than at the next
    // check, which may be a day away, so its thread is not kept meanwhile.
    if (checkThread.joinable()) checkThread.join();
    applyCheck(ctx, std::move(done->result));
  } else if (auto* ended = std::get_if<childDone>(&ev)) {
    // A child stopped on purpose was already taken out; its end is no news.
    if (child_ && ended->id == childID) onChildExit(ctx);
  }
}

void Launcher::onTick(const Context& ctx) {
  // Health is judged on ticks only: with the defaults, a child passes at the first tick 2 min or
  // more after its start. The inner test skips versions with nothing to settle: no probation, no
  // lengthened restart wait, no strikes.
  if (child_ && std::chrono::steady_clock::now() - child_->started >= o.HealthyAfter) {
    const std::string& v = child_->ver;
    auto s = strikes.find(v);
    if (v == probation || restartWait != o.RestartMin || (s != strikes.end() && s->second > 0)) {
      markHealthy(v);
    }
  }
  const std::string request = store::UpdateRequestFile(o.Paths);
  if (platform::Lstat(request)) {
    // Removed before the check begins, so a request written later counts as a new one.
    if (auto r = platform::RemoveFile(request); !r) {
      log->Warn("não foi possível apagar o pedido de verificação", {{"erro", r.error()}});
    }
    log->Info("pedido manual de verificação de atualização");
    beginCheck(ctx, "pedido manual");
  }
  const Instant now = o.Clock->Now();
  // Up to 2 min backwards is tolerated. If the last tick was at 03:10, a reading of 03:09 passes,
  // but 03:07 has the nightly time worked out again; otherwise the check would stay set by the
  // old, later clock.
  if (now < lastTick.Add(-2min)) {
    log->Info("relógio da máquina voltou; agenda refeita", {{"antes", lastTick}, {"agora", now}});
    nightlyAt = nextNightly(now, st.InstallID, o.Clock->TimeZone());
    writeStatus();
  }
  lastTick = now;
  // A tick exactly at `nightlyAt` counts as due, and `checking` keeps later ticks from asking
  // again while a check runs.
  if (started && !checking && !(now < nightlyAt)) beginCheck(ctx, "madrugada");
}

void Launcher::shutdown() {
  restartTimer.stop();
  retryTimer.stop();
  checkRetryTimer.stop();
  if (child_) {
    log->Info("parando o gateway (parada do serviço)", {{"versao", child_->ver}});
    stopChild(o.ShutdownTimeout);
  }
  if (checking) {
    if (checkCancel) checkCancel();
    // A fixed point in time, so other events taken from the queue meanwhile do not extend the
    // wait. They are discarded, as the loop has already ended.
    const SteadyTime limit = std::chrono::steady_clock::now() + 10s;
    bool delivered = false;
    while (auto ev = events->pop(limit)) {
      if (std::holds_alternative<checkDone>(*ev)) {
        delivered = true;
        break;
      }
    }
    // Without a delivery the check may still be running, and a join could block for as long as it
    // does; the destructor detaches it instead.
    if (delivered && checkThread.joinable()) checkThread.join();
    checking = false;
  }
  writeStatus();
  log->Info("lançador parado");
}

}  // namespace kelvo::launcher
