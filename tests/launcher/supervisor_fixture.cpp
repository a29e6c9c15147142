/*
 * Runs a launcher on a second thread against a site folder and gives tests the means to drive and
 * watch it. SetUp prepares paths, program bytes, clock and log; a test then publishes or
 * preinstalls versions, calls Start, and polls the log, status file or echo file. Stop cancels the
 * context, joins the thread and hands back what Run returned. The log and the clock are shared
 * with the launcher's thread and guard themselves with mutexes.
 */
#include "launcher/supervisor_fixture.h"

#include <filesystem>

#include "base/build_info.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/localtime.h"
#include "store/status_file.h"
#include "support/process.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// On POSIX an installed program must be executable; on Windows this only
// makes sure the file is not read-only.
void MakeExecutable(const std::string& path) {
  // The error_code overload does not throw; a failure is dropped here and would show up later,
  // when the program cannot be started.
  std::error_code ec;
  std::filesystem::permissions(platform::ToFsPath(path), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
}

// Order and overlap of the pieces do not matter, and an empty list matches any line.
bool HasAll(std::string_view line, std::initializer_list<std::string> pieces) {
  for (const std::string& p : pieces) {
    if (line.find(p) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

void SupervisorTest::SetUp() {
  SiteFolderTest::SetUp();
  // A skip in the base SetUp returns only from that function, so it has to be tested here before
  // the rest is prepared.
  if (IsSkipped()) return;
  base_ = tmp_.Join("base");
  paths_ = store::PathsAt(base_);
  versions_ = store::VersionsDir(paths_);
  echoFile_ = tmp_.Join("echo.jsonl");
  platform_ = build::kPlatformKey;
  fakeGateway_ = ReadFileOrFail(BuiltProgram("fake-gateway/kelvo-gateway"));
  // The launcher refuses "run --supervised" at once: a gateway that crashes.
  crashing_ = ReadFileOrFail(BuiltProgram("kelvo-gateway-launcher"));
  // Noon in the machine's own zone, so the local hour is the same wherever the test runs. The
  // clock stands still until a test calls Set.
  clock_ = std::make_shared<FakeClock>(Instant::FromCivil(CivilTime{2026, 12, 14, 12, 0, 0, 0}, platform::LocalZone()));
  capture_ = std::make_shared<LogCapture>();
}

void SupervisorTest::TearDown() {
  // Destroying a joinable std::thread ends the process, so a test that left the supervisor running
  // is stopped here. After an explicit Stop the thread is no longer joinable and nothing happens.
  if (runner_.joinable()) (void)Stop();
}

launcher::Options SupervisorTest::Opts() {
  launcher::Options o;
  o.Paths = paths_;
  o.BaseURL = folder_->URL();
  o.Channel = "stable";
  o.Keys = signer_.Keys();
  o.Clock = clock_;
  o.Logger = std::make_shared<logging::Logger>(capture_, logging::Level::kDebug);
  o.EventLog = events_;
  o.Tick = 50ms;
  o.HealthyAfter = 1h;
  o.StopTimeout = 10s;
  o.ShutdownTimeout = 10s;
  o.RestartMin = 50ms;
  o.RestartMax = 400ms;
  o.OfflineMin = 100ms;
  o.OfflineMax = 400ms;
  o.ChildEnv = {"FAKE_GATEWAY_ECHO_FILE=" + echoFile_};
  o.ClientHook = [](update::Client& c) {
    c.Attempts = 1;
    c.RetryWait = 1ms;
  };
  return o;
}

void SupervisorTest::Start(launcher::Options o) {
  launcher_ = launcher::Launcher::New(std::move(o));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel_ = cancel;
  // The context is copied into the thread, while `this` is not: the fixture must outlive the
  // thread. Run is called without the lock, which is held only to store its result.
  runner_ = std::thread([this, ctx] {
    kelvo::Status r = launcher_->Run(ctx);
    std::lock_guard lock(resultMu_);
    result_ = r;
  });
}

// Call it once per Start, since joining a second time throws. The thread stores the result before
// it ends, so result_ has a value once join returns.
kelvo::Status SupervisorTest::Stop() {
  cancel_();
  runner_.join();
  std::lock_guard lock(resultMu_);
  return *result_;
}

void SupervisorTest::Publish(const std::string& version, const std::string& gateway, Instant published,
                             const std::function<void(update::Manifest&)>& tweak) {
  update::Manifest m = BaseManifest("stable", version);
  m.Published = published;
  const std::string vesk = "vesk " + version;
  for (const auto& [name, content] : {std::pair{update::GatewayBinary(platform_), &gateway},
                                      std::pair{update::VeskBinary(platform_), &vesk}}) {
    auto parts = PutParts(siteDir_, "v/" + version + "/" + name, *content, 1 << 20);
    m.Platforms[platform_].Files.push_back(FileRecord(name, *content, "identity", std::move(parts)));
  }
  // Must come before Sign, so that the signature covers the changed manifest.
  if (tweak) tweak(m);
  // The channel file goes last: a supervisor already polling must not find a manifest whose parts
  // are not there yet.
  folder_->Put("channels/stable.json", signer_.Sign(m));
}

// Leaves state.json alone; a test that wants this version to be the current one also calls
// SaveState.
void SupervisorTest::Preinstall(const std::string& version, const std::string& gateway) {
  const std::string folder = Version(version);
  WriteVersionFolder(folder, signer_, platform_, gateway, "vesk " + version, version);
  MakeExecutable(platform::JoinPath(folder, update::GatewayBinary(platform_)));
}

void SupervisorTest::SaveState(const launcher::State& st) {
  ASSERT_TRUE(platform::MkdirAll(versions_, 0750));
  ASSERT_TRUE(launcher::SaveState(versions_, st));
}

void SupervisorTest::RequestCheck() { ASSERT_TRUE(store::RequestUpdateCheck(paths_)); }

bool SupervisorTest::WaitLog(std::initializer_list<std::string> pieces, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return CountLog(pieces) > 0; }, timeout);
}

int SupervisorTest::CountLog(std::initializer_list<std::string> pieces) const {
  const std::string text = capture_->Text();
  int n = 0;
  size_t start = 0;
  // Works on a copy of the log taken once. A last line without a newline counts too: for "a\nb"
  // the ranges are 0..1 and 2..3, then start is 4 and the loop ends.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (HasAll(std::string_view(text).substr(start, end - start), pieces)) ++n;
    start = end + 1;
  }
  return n;
}

std::optional<store::LauncherStatus> SupervisorTest::StatusFile() const {
  auto s = store::ReadLauncherStatus(paths_);
  if (!s) return std::nullopt;
  return *s;
}

std::optional<store::LauncherStatus> SupervisorTest::WaitStatus(
    const std::function<bool(const store::LauncherStatus&)>& ready) {
  std::optional<store::LauncherStatus> last;
  // The wait's own result is dropped because `last` already tells the caller what was read,
  // whether or not it satisfied `ready`.
  WaitUntil([&] {
    last = StatusFile();
    return last && ready(*last);
  });
  return last;
}

// A state that cannot be loaded reads as a default one, so a test cannot tell the two apart.
launcher::State SupervisorTest::StateFile() const { return launcher::LoadState(versions_).value_or(launcher::State{}); }

std::string SupervisorTest::EchoText() const { return TryReadFile(echoFile_).value_or(""); }

int SupervisorTest::GatewayStarts() const {
  const std::string text = EchoText();
  // Counts newlines, so a line still being written is left out, and a missing echo file gives 0.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string SupervisorTest::Version(const std::string& v) const { return platform::JoinPath(versions_, v); }

}  // namespace kelvo::testutil
