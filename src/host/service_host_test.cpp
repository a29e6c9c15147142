#include "host/service_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "logging/logger.h"
#include "store/lock.h"
#include "support/event_recorder.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/svc.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;

// The cases close in on the 1 s bound from both sides. "5" has no unit and " 2s" starts with a
// space, and both count as text that does not parse.
TEST(ServiceHostSettings, TickFromEnvironment) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Duration> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"500ms", std::nullopt},
      {"0.5s", std::nullopt},
      {"999ms", std::nullopt},
      {"-5s", std::nullopt},
      {"abc", std::nullopt},
      {"5", std::nullopt},
      {" 2s", std::nullopt},
      {"1s", 1s},
      {"2s", 2s},
      {"1000ms", 1s},
      {"1m30s", 90s},
  };
  for (const auto& c : cases) EXPECT_EQ(tickSetting(c.text), c.want) << c.text.value_or("<unset>");
}

// The whole text must match, with no trimming and no reading as a number: "01" and "1 " leave
// debug logging off.
TEST(ServiceHostSettings, DebugOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> text;
    bool want;
  };
  const Case cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"01", false}, {"1 ", false},
                        {"true", false},       {"sim", false}, {"1", true}};
  for (const auto& c : cases) EXPECT_EQ(debugSetting(c.text), c.want) << c.text.value_or("<unset>");
}

// Which runs the installed service's folder refuses, for every answer of the
// service manager: only an elevated console run on the machine's layout, and
// there every answer but "not installed".
TEST(InstalledServiceRefusal, OnlyAnElevatedConsoleRunOnTheMachinesFolder) {
  const std::string base = "C:\\ProgramData\\KelvoGateway";
  const Error denied = Error::New("OpenSCManagerW: acesso negado");
  // The message differs from that of svc::ErrNotInstalled on purpose: the rule must recognise the
  // wrapped error through Is, not by its text.
  const Error notInstalled = Errorf("serviço KelvoGateway não está instalado (%w)", svc::ErrNotInstalled);
  // Both expected messages are compared in full, so a change of wording in installedServiceRefusal
  // has to be made here as well.
  const std::string installed =
      "o serviço KelvoGateway está instalado e roda o gateway da pasta " + base +
      ", e um console de administrador não o roda ali (rodaria como administrador o que a conta do serviço pode "
      "alterar): use \"kelvo-gateway-launcher start\" ou \"stop\" para o serviço, ou defina KELVO_GATEWAY_HOME com "
      "uma pasta sua para rodar o lançador neste console";
  const std::string unknown =
      "não foi possível saber se o serviço KelvoGateway está instalado (OpenSCManagerW: acesso negado), e um console "
      "de administrador só roda o lançador na pasta " +
      base + " sem o serviço: defina KELVO_GATEWAY_HOME com uma pasta sua para rodar o lançador neste console";
  enum class Answer { kRunning, kStopped, kNotInstalled, kQueryFails };
  struct Case {
    std::string name;
    bool interactive, admin, machine;
    Answer answer;
    std::optional<std::string> want;
  };
  // The rows where the query fails but one of the three flags is false expect no refusal: the
  // flags decide first, and the failure must not leak into the answer.
  const Case cases[] = {
      {"elevated console, service running", true, true, true, Answer::kRunning, installed},
      {"elevated console, service stopped", true, true, true, Answer::kStopped, installed},
      {"elevated console, no service", true, true, true, Answer::kNotInstalled, std::nullopt},
      {"elevated console, query fails", true, true, true, Answer::kQueryFails, unknown},
      {"elevated console, KELVO_GATEWAY_HOME", true, true, false, Answer::kStopped, std::nullopt},
      {"elevated console, KELVO_GATEWAY_HOME, query fails", true, true, false, Answer::kQueryFails, std::nullopt},
      {"plain console, service stopped", true, false, true, Answer::kStopped, std::nullopt},
      {"plain console, query fails", true, false, true, Answer::kQueryFails, std::nullopt},
      {"plain console, KELVO_GATEWAY_HOME", true, false, false, Answer::kRunning, std::nullopt},
      {"the service itself", false, true, true, Answer::kRunning, std::nullopt},
      {"the service itself, query fails", false, true, true, Answer::kQueryFails, std::nullopt},
      {"the service, not elevated", false, false, true, Answer::kStopped, std::nullopt},
      {"the service, KELVO_GATEWAY_HOME", false, true, false, Answer::kStopped, std::nullopt},
  };
  for (const Case& c : cases) {
    const ServiceQuery query = [&]() -> Result<svc::State> {
      switch (c.answer) {
        case Answer::kRunning: return svc::State::kRunning;
        case Answer::kStopped: return svc::State::kStopped;
        case Answer::kNotInstalled: return Fail(notInstalled);
        // Leaves the switch for the `denied` return below, which also gives the lambda a return on
        // every path.
        case Answer::kQueryFails: break;
      }
      return Fail(denied);
    };
    const std::optional<Error> got = installedServiceRefusal(c.interactive, c.admin, c.machine, base, query);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name << (got ? ": " + got->message() : "");
    // The assertion above made `got` and `c.want` agree on holding a value, so from here on both
    // do.
    if (!got) continue;
    EXPECT_EQ(got->message(), *c.want) << c.name;
    // A refusal for a registered service has no cause, so Is(denied) must be false there; only the
    // failed query carries `denied` inside its message.
    EXPECT_EQ(got->Is(denied), c.answer == Answer::kQueryFails) << c.name << ": the cause stays wrapped";
  }
}

// Collects the default logger's records for the length of a test.
class CapturedLog : public logging::Writer {
 public:
  CapturedLog() : saved_(logging::Default()) {}
  ~CapturedLog() override { logging::SetDefault(saved_); }
  // `self` is the shared pointer that owns this object, from which the logger is built. The debug
  // level makes an empty Text() mean that not even a debug record was written.
  void Install(const std::shared_ptr<CapturedLog>& self) {
    logging::SetDefault(std::make_shared<logging::Logger>(self, logging::Level::kDebug));
  }
  // The worker thread logs while the test thread reads, so both sides take the lock. Returning the
  // full size with no error tells the logger that the write was complete.
  logging::WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_ += data;
    return {data.size(), std::nullopt};
  }
  // Returns a copy made under the lock, so callers can search it while the worker goes on logging.
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::shared_ptr<logging::Logger> saved_;
  std::mutex mu_;
  std::string text_;
};

// A supervisor stand-in the test steers: it reports when it runs, and ends
// on cancellation or, when told to ignore it, once the test lets it go.
struct FakeSupervisor {
  // Each promise can be set only once, a second set_value would throw; one FakeSupervisor
  // therefore serves a single Start.
  std::promise<Options> created;
  std::promise<void> running;
  bool ignoreCancel = false;
  std::optional<Error> failAtStart;
  std::promise<void> letGo;
  // Must stay declared after `letGo`: members are initialised in declaration order, and this one
  // takes its future from that promise.
  std::shared_future<void> letGoFuture = letGo.get_future().share();
  std::promise<void> ended;

  // The stop limit is far above how long a stopping loop takes, except where
  // a test lets it run out against a loop that ignores the stop.
  ProgramSettings Settings(std::atomic<int>* exitCode, Duration stopLimit = 60s) {
    ProgramSettings s;
    s.stopLimit = stopLimit;
    s.newSupervisor = [this](Options o) -> Result<RunFunc> {
      created.set_value(o);
      return RunFunc([this](const Context& ctx) -> kelvo::Status {
        running.set_value();
        // Setting the promise in a destructor signals the end on each of the three ways out: the
        // failed start, the release by the test and the cancellation.
        struct Ended {
          std::promise<void>& p;
          ~Ended() { p.set_value(); }
        } ended_guard{ended};
        if (failAtStart) return Fail(*failAtStart);
        if (ignoreCancel) {
          // The context is not looked at here, so cancelling has no effect and Stop's wait runs
          // into its limit.
          letGoFuture.wait();
        } else {
          ctx.Wait();
        }
        return Ok();
      });
    };
    // Unlike std::_Exit this returns, so the worker carries on and closes its finished signal
    // after storing the code.
    s.exitProcess = [exitCode](int code) { exitCode->store(code); };
    return s;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { log_->Install(log_); }

  std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
  // The real supervisor checks for updates at once: at a closed loopback
  // port, never at the product's site.
  const testutil::ScopedEnv updateURL_{"KELVO_GATEWAY_UPDATE_URL", "http://127.0.0.1:1"};
  testutil::TempDir dir_;
  // The layout lies in the temporary folder, so `dir_` must be declared before it.
  store::Paths paths_ = store::PathsAt(dir_.path());
  // Start and Stop take a service but do not use it; one without a handler is enough to call them.
  std::unique_ptr<svc::Service> service_ = std::move(*svc::New(nullptr, ""));
  // -1 means that exitProcess was not called; the program itself passes only 1.
  std::atomic<int> exitCode_{-1};
};

// Without a Start there is no cancel function, so Stop returns before it waits, warns or reports
// an event.
TEST_F(ProgramTest, StopBeforeStartSucceedsAtOnce) {
  program p(paths_);
  EXPECT_TRUE(p.Stop(*service_));
  EXPECT_EQ(log_->Text(), "");
}

// The Event Log's ids as the service reports them.
class EventIds : public eventlog::Sink {
 public:
  // Reports may come from the supervisor's thread as well as from Start and Stop, hence the lock.
  void Report(eventlog::EventId id, eventlog::Level level, const std::vector<std::string>& fields) override {
    testutil::ExpectFieldsOf(id, fields);
    std::lock_guard lock(mu_);
    seen_.push_back({id, level, fields});
  }
  struct Seen {
    eventlog::EventId id;
    eventlog::Level level;
    std::vector<std::string> fields;
    // Lets a test compare the whole sequence of events with one EXPECT_EQ, order and fields
    // included.
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> All() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

TEST_F(ProgramTest, StopCancelsTheSupervisorAndWaitsForIt) {
  FakeSupervisor fake;
  ProgramSettings settings = fake.Settings(&exitCode_);
  auto events = std::make_shared<EventIds>();
  settings.eventLog = events;
  program p(paths_, settings);
  ASSERT_TRUE(p.Start(*service_));
  // Waiting until the loop runs makes sure that Stop meets a running supervisor and not a thread
  // that is still coming up.
  fake.running.get_future().wait();
  // `created` is set inside Start, on the test's own thread, so this get does not block.
  EXPECT_EQ(fake.created.get_future().get().EventLog, events) << "the supervisor reports to the same log";
  EXPECT_TRUE(p.Stop(*service_));
  // A zero wait only asks: the future is ready here only if the loop had ended by the time Stop
  // returned.
  EXPECT_EQ(fake.ended.get_future().wait_for(0s), std::future_status::ready) << "Stop returned before the loop ended";
  EXPECT_EQ(log_->Text(), "");
  EXPECT_EQ(exitCode_.load(), -1);
  using eventlog::EventId, eventlog::Level;
  // Start reports build::kLauncherVersion and this compares it with a literal, so the two have to
  // change together.
  EXPECT_EQ(events->All(), (std::vector<EventIds::Seen>{{EventId::kServiceStarted, Level::kInformation, {"1.0.0"}},
                                                        {EventId::kServiceStopped, Level::kInformation, {}}}));
}

TEST_F(ProgramTest, StopGivesUpAfterTheLimitWithAWarning) {
  FakeSupervisor fake;
  fake.ignoreCancel = true;
  // With a 50 ms limit the test soon reaches the path where Stop gives up and leaves the worker
  // unjoined.
  program p(paths_, fake.Settings(&exitCode_, 50ms));
  ASSERT_TRUE(p.Start(*service_));
  fake.running.get_future().wait();
  EXPECT_TRUE(p.Stop(*service_)) << "Stop never reports an error";
  EXPECT_NE(log_->Text().find("level=WARN msg=\"parada do lançador demorou mais de 45 s; encerrando assim mesmo\"\n"),
            std::string::npos)
      << log_->Text();
  // Without this release ~program would wait forever, since it joins a loop that ignores its
  // cancellation.
  fake.letGo.set_value();
  fake.ended.get_future().wait();
  EXPECT_EQ(exitCode_.load(), -1);
}

TEST_F(ProgramTest, FailedStartUpEndsTheProcessWithExitCodeOne) {
  FakeSupervisor fake;
  fake.failAtStart = Error::New("falha ao travar X: negado");
  program p(paths_, fake.Settings(&exitCode_));
  ASSERT_TRUE(p.Start(*service_)) << "Start does not wait for the start-up";
  // `ended` is set before run returns to the worker, thus before the error is logged and
  // exitProcess is called. That is why the exit code is polled next; once it is there, the log
  // record is too, because it is written first.
  fake.ended.get_future().wait();
  ASSERT_TRUE(testutil::WaitUntil([this] { return exitCode_.load() != -1; }));
  EXPECT_EQ(exitCode_.load(), 1);
  EXPECT_NE(log_->Text().find("level=ERROR msg=\"o lançador não conseguiu iniciar\" erro=\"falha ao travar X: negado\"\n"),
            std::string::npos)
      << log_->Text();
}

TEST_F(ProgramTest, TickComesFromTheEnvironmentWhenValid) {
  struct Case {
    std::optional<std::string> env;
    Duration want;
  };
  // Zero is what Options holds when Start leaves Tick alone, so it stands for a setting that was
  // missing or refused.
  const Case cases[] = {{"2s", 2s}, {"500ms", Duration::zero()}, {"x", Duration::zero()}, {std::nullopt, Duration::zero()}};
  for (const auto& c : cases) {
    // Has to be set before Start, which is where the variable is read; the scope ends with each
    // case.
    testutil::ScopedEnv env("KELVO_GATEWAY_LAUNCHER_TICK", c.env);
    FakeSupervisor fake;
    program p(paths_, fake.Settings(&exitCode_));
    ASSERT_TRUE(p.Start(*service_));
    const Options o = fake.created.get_future().get();
    EXPECT_EQ(o.Tick, c.want) << c.env.value_or("<unset>");
    EXPECT_EQ(o.Paths.Base, paths_.Base);
    EXPECT_TRUE(p.Stop(*service_));
  }
}

TEST_F(ProgramTest, RealSupervisorHoldsTheLockWhileItRuns) {
  // newSupervisor is left empty, so the program's constructor fills in the real launcher.
  program p(paths_, ProgramSettings{.stopLimit = 60s, .exitProcess = [this](int code) { exitCode_.store(code); }});
  ASSERT_TRUE(p.Start(*service_));
  // The record shows that the supervisor is up. Trying the lock before that could succeed and take
  // it away from the supervisor under test.
  ASSERT_TRUE(testutil::WaitUntil([this] { return log_->Text().find("msg=\"lançador iniciado\"") != std::string::npos; }))
      << log_->Text();
  auto other = lockInstance(store::VersionsDir(paths_));
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(ErrAlreadyRunning));
  EXPECT_TRUE(p.Stop(*service_));
  EXPECT_NE(log_->Text().find("msg=\"lançador parado\""), std::string::npos);
  // Stop joined the worker, so the supervisor's loop is over by now; the lock gained here is a
  // temporary and is dropped at once.
  EXPECT_TRUE(lockInstance(store::VersionsDir(paths_)).has_value()) << "the lock is released when the loop ends";
  EXPECT_EQ(exitCode_.load(), -1);
}

TEST_F(ProgramTest, RealSupervisorRefusesToStartWhileAnotherHoldsTheLock) {
  ASSERT_TRUE(store::EnsureDirs(paths_));
  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(paths_), 0750));
  // The test itself plays the other launcher, and `held` keeps the lock until the end of the test.
  auto held = lockInstance(store::VersionsDir(paths_));
  ASSERT_TRUE(held.has_value());
  program p(paths_, ProgramSettings{.exitProcess = [this](int code) { exitCode_.store(code); }});
  // Start still succeeds, because the lock is refused only later, on the worker thread. No Stop is
  // needed: the loop returns with its error and ~program can join.
  ASSERT_TRUE(p.Start(*service_));
  ASSERT_TRUE(testutil::WaitUntil([this] { return exitCode_.load() != -1; }));
  EXPECT_EQ(exitCode_.load(), 1);
  // The expected text breaks off before the folder, whose path differs from run to run.
  EXPECT_NE(log_->Text().find("msg=\"o lançador não conseguiu iniciar\" erro=\"outro lançador já está rodando com a pasta "),
            std::string::npos)
      << log_->Text();
}

}  // namespace
}  // namespace kelvo::launcher
