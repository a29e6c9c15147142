#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventlog/event_log.h"
#include "logging/logger.h"
#include "release/manifest.h"
#include "store/launcher_status.h"
#include "store/paths.h"
#include "store/state.h"
#include "supervisor/launcher.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

// A supervisor running on its own thread against a folder of the loopback
// update site, with releases signed by a key made for the test, the fake
// gateway as the installed program, a clock the test sets and the log kept
// in memory.
namespace kelvo::testutil {

// The supervisor's clock, moved by the test. It counts its readings, so a
// test can wait for the loop to have read a time it set.
class FakeClock : public launcher::Clock {
 public:
  explicit FakeClock(Instant now) : now_(now) {}
  Instant Now() override {
    std::lock_guard lock(mu_);
    ++reads_;
    return now_;
  }
  // Returns the readings taken so far: every reading counted past that
  // number saw `t`.
  uint64_t Set(Instant t) {
    std::lock_guard lock(mu_);
    now_ = t;
    return reads_;
  }
  uint64_t Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  Instant now_;
  uint64_t reads_ = 0;
};

// Log records kept in memory.
class LogCapture : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {data.size(), std::nullopt};
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

class SupervisorTest : public SiteFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings that make every wait short: ticks of 50 ms, restarts from
  // 50 ms to 400 ms, no-version retries from 100 ms, one attempt per part.
  launcher::Options Opts();
  // Runs a supervisor with these settings until Stop.
  void Start(launcher::Options o);
  void Start() { Start(Opts()); }
  // Cancels it and waits for Run to return; its result.
  kelvo::Status Stop();

  // Publishes `version` on the stable channel with `gateway` as the gateway
  // program's bytes; `tweak` may change the manifest before it is signed.
  void Publish(const std::string& version, const std::string& gateway, Instant published,
               const std::function<void(update::Manifest&)>& tweak = {});
  // A verified version folder written directly, as an earlier run left it.
  void Preinstall(const std::string& version, const std::string& gateway);
  // Writes state.json.
  void SaveState(const launcher::State& st);
  // Asks for a check as the `update` command does.
  void RequestCheck();

  // Waits until the log holds a line with all the given pieces.
  bool WaitLog(std::initializer_list<std::string> pieces, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // How many lines hold all the given pieces.
  int CountLog(std::initializer_list<std::string> pieces) const;
  std::string Log() const { return capture_->Text(); }
  std::optional<store::LauncherStatus> StatusFile() const;
  // Waits until the status file satisfies `ready` and returns it; the last
  // one read (or none) when it never does. The supervisor writes the file
  // after the log line of the step that changed it, so a test that saw the
  // line must still wait for the file.
  std::optional<store::LauncherStatus> WaitStatus(const std::function<bool(const store::LauncherStatus&)>& ready);
  launcher::State StateFile() const;
  // The starts of the fake gateway so far (one JSON line each).
  int GatewayStarts() const;
  std::string EchoText() const;

  std::string Version(const std::string& v) const;  // its folder under versions

  TempDir tmp_;
  std::string base_;
  store::Paths paths_;
  std::string versions_;
  std::string echoFile_;
  TestSigner signer_;
  std::string platform_;
  std::string fakeGateway_;  // bytes of the fake gateway program
  std::string crashing_;     // bytes of a program that exits at once
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<LogCapture> capture_;
  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();

 private:
  std::unique_ptr<launcher::Launcher> launcher_;
  Context::CancelFunc cancel_;
  std::thread runner_;
  std::optional<kelvo::Status> result_;
  std::mutex resultMu_;
};

}  // namespace kelvo::testutil
