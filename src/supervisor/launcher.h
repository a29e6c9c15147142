#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "eventlog/event_log.h"
#include "folders/verify.h"
#include "logging/logger.h"
#include "platform/localtime.h"
#include "site/client.h"
#include "store/launcher_status.h"
#include "store/lock.h"
#include "store/paths.h"
#include "store/state.h"
#include "supervisor/child.h"
#include "supervisor/decide.h"
#include "supervisor/events.h"
#include "supervisor/failing_checks.h"
#include "trust/keys.h"

namespace kelvo::launcher {

inline constexpr Duration kDefaultTick = std::chrono::seconds(30);

// The supervisor's time of day. Readings have no fraction of a second and
// follow the wall clock, so a clock set back shows as time going back.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant Now() = 0;
  // The zone the nightly window is kept in: the machine's own, unless a
  // test sets another.
  virtual Zone TimeZone() { return platform::LocalZone(); }
};

// The machine's wall clock in local time, truncated to whole seconds.
std::shared_ptr<Clock> realClock();

// The supervisor's settings. Zero, negative or empty fields take their
// defaults (see defaults()); Keys, ChildEnv, ClientHook and beforeVerify
// have none.
struct Options {
  store::Paths Paths;
  std::string BaseURL;
  std::string Channel;
  std::string Platform;  // the build's platform key
  std::string Version;   // the launcher's own version
  std::optional<update::KeySet> Keys;
  std::shared_ptr<::kelvo::launcher::Clock> Clock;
  std::shared_ptr<logging::Logger> Logger;
  // The events an administrator acts on (Windows Event Log); none by
  // default.
  std::shared_ptr<eventlog::Sink> EventLog;
  Duration Tick{};             // 30 s
  Duration HealthyAfter{};     // 2 min
  Duration StopTimeout{};      // 30 s
  Duration ShutdownTimeout{};  // 25 s
  Duration RestartMin{};       // 1 s
  Duration RestartMax{};       // 60 s
  Duration OfflineMin{};       // 30 s
  Duration OfflineMax{};       // 10 min
  int MaxStrikes = 0;          // 3
  std::vector<Duration> CheckRetry;  // 5 min, 15 min, 1 h, 2 h
  std::vector<std::string> ChildEnv;
  std::function<void(update::Client&)> ClientHook;
  std::function<void(const std::string& folder)> beforeVerify;
  // What the start-up's check for links under the machine's Base sees;
  // tests show links where the file system cannot (Wine).
  platform::TreeHooks Tree;
};

// Fills the gaps of `o` with the defaults.
void defaults(Options* o);

// A one-shot timer kept as a deadline by the event loop itself.
struct loopTimer {
  std::optional<SteadyTime> at;
  bool armed() const { return at.has_value(); }
  void arm(Duration d) { at = std::chrono::steady_clock::now() + std::chrono::duration_cast<SteadyTime::duration>(d); }
  void stop() { at.reset(); }
};

// The supervisor: keeps the newest signed gateway installed and running. One
// event-loop thread (Run) owns every field; the child's wait thread and the
// background check reach it only through `events`.
class Launcher {
 public:
  static std::unique_ptr<Launcher> New(Options o);
  ~Launcher();

  // Prepares, then runs until `ctx` is cancelled and returns success; an
  // error only when the preparation failed (nothing else has started then).
  Status Run(const Context& ctx);

  const Options& options() const { return o; }

 private:
  explicit Launcher(Options opts);

  // Start-up (prepare.cpp).
  Status prepare();
  State recoverState(const Error& loadErr);
  void saveState();

  // The loop (loop.cpp).
  void onTick(const Context& ctx);
  void shutdown();
  void handle(const Context& ctx, loopEvent ev);

  // Checks (check.cpp).
  void beginCheck(const Context& ctx, const std::string& reason);

  // Results (apply.cpp).
  void applyCheck(const Context& ctx, checkResult r);
  void markSeen(const Instant& published);
  void switchTo(const Context& ctx, const checkResult& r);
  void cleanupVersions();
  void scheduleCheckRetry(const Instant& now);
  // Tells the Event Log what failingChecks makes of a check's outcome.
  void noteCheckOutcome(const Instant& now, const std::string& failure, eventlog::Level level);
  void stopCheckRetry();

  // Versions and the child (versions.cpp).
  void startCurrent(const Context& ctx);
  Status verify(const std::string& folder, const std::string& version);
  // verify that keeps the folder's files open, to start the gateway from.
  Result<update::VerifiedFolder> verifyHeld(const std::string& folder, const std::string& version);
  void dropVersion(const std::string& version, bool refuse);
  void onChildExit(const Context& ctx);
  void handleExit(const Context& ctx, const std::string& version, Duration uptime);
  // Refuses `version` and goes back to the previous one when that verifies;
  // false (nothing changed) when there is none to go back to.
  bool rollBack(const Context& ctx, const std::string& version);
  void markHealthy(const std::string& version);
  void scheduleRestart();
  void scheduleNoVersionRetry(const Context& ctx);
  void stopRetryTimer();
  void stopRestartTimer();
  // Starts the gateway of `dir` from `image`, its verified executable.
  Result<std::shared_ptr<child>> spawn(const std::string& ver, const std::string& dir, const platform::File* image);
  void stopChild(Duration timeout);

  // The status record (status.cpp).
  void writeStatus();

  const update::KeySet& keys() const;

  Options o;
  std::shared_ptr<logging::Logger> log;
  std::string versionsDir;
  std::optional<update::Client> client;
  std::string channel;
  State st;
  store::LauncherStatus status;
  std::shared_ptr<child> child_;
  uint64_t childID = 0;  // which spawn child_ came from
  uint64_t childSeq = 0;
  bool checking = false;
  Context::CancelFunc checkCancel;
  // Joined as soon as its result is taken, so no check outlives the
  // supervisor unless it ignored cancellation past the shutdown's wait.
  std::thread checkThread;
  std::shared_ptr<eventQueue> events;
  bool started = false;
  Instant nightlyAt;
  Instant lastTick;
  loopTimer restartTimer;
  Duration restartWait{};
  loopTimer retryTimer;
  Duration retryWait{};
  Instant retryAt;
  loopTimer checkRetryTimer;
  Instant checkRetryAt;
  int checkRetryN = 0;
  std::optional<InstanceLock> unlock;
  std::string probation;
  std::map<std::string, int> strikes;
  std::map<std::string, int> verifyFails;
  std::string crashNoPrev;
  FailingChecks failingChecks;
  bool outdatedReported = false;
};

}  // namespace kelvo::launcher
