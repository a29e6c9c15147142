/*
 * Starts the gateway process and reports how it ended. spawn builds the options, starts the
 * process and hands a shared Impl to a detached thread, which blocks in Wait, records the outcome
 * under mu, wakes the callers of waitDone and then runs OnDone. done, waitDone and exitDescription
 * read that outcome under the same mutex, while error output goes through a callback into a
 * tailBuffer with its own lock. Both the destructor and outside callers may reach cleanup, so a
 * once flag guards it.
 */
#include "supervisor/child.h"

#include <condition_variable>

#include "base/format.h"
#include "base/strings.h"
#include "fs/path.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "process/start_failure.h"
#include "release/manifest.h"

namespace kelvo::launcher {
namespace {

// How much of the gateway's error output is kept for the log.
constexpr size_t kTailMax = 4096;
constexpr char kOutputExpired[] =
    "a espera pela saída de erro do gateway expirou antes de ela terminar";

// A signal is reported ahead of the code, which is then left out.
std::string DescribeExit(const platform::ExitStatus& s) {
  if (s.Signal != 0) return "signal: " + platform::SignalName(s.Signal);
  if (s.Code < 65536) return Sprintf("exit status %d", s.Code);
  return Sprintf("exit status 0x%x", s.Code);
}

}  // namespace

tailBuffer::tailBuffer(size_t max) : max_(max) {}

size_t tailBuffer::Write(std::string_view p) {
  std::lock_guard lock(mu_);
  // A write as long as the limit or longer replaces all that is held: 5000 bytes against a limit
  // of 4096 keep only those from offset 904 on.
  if (p.size() >= max_) {
    b_.assign(p.substr(p.size() - max_));
  } else {
    b_.append(p);
    // With 3000 bytes held, 2000 more make 5000, so the oldest 904 go.
    if (b_.size() > max_) b_.erase(0, b_.size() - max_);
  }
  return p.size();
}

std::string tailBuffer::String() const {
  std::lock_guard lock(mu_);
  // Trims the result only; b_ keeps its blanks, which a later write may turn into inner text.
  return std::string(TrimSpace(b_));
}

std::vector<std::string> childEnv(const std::vector<std::string>& inherited, const std::string& base,
                                  const std::string& launcherVersion, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  env.reserve(inherited.size() + 2 + extra.size());
  for (const std::string& entry : inherited) {
    // Without "=" find gives npos and the whole entry counts as the name.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (EqualFoldAscii(name, "KELVO_GATEWAY_HOME") || EqualFoldAscii(name, "KELVO_GATEWAY_LAUNCHER")) continue;
    env.push_back(entry);
  }
  env.push_back("KELVO_GATEWAY_HOME=" + base);
  env.push_back("KELVO_GATEWAY_LAUNCHER=" + launcherVersion);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct child::Impl {
  // Set before the wait thread starts and not replaced later, so it is used without mu.
  std::unique_ptr<platform::Process> proc;
  std::shared_ptr<tailBuffer> tail;
  std::once_flag cleaned;

  mutable std::mutex mu;  // guards the fields below
  mutable std::condition_variable cv;
  bool done = false;
  std::optional<Error> waitErr;
  platform::Process::WaitResult result;
};

child::child(std::string v, SteadyTime s, std::shared_ptr<Impl> impl)
    : ver(std::move(v)), started(s), impl_(std::move(impl)) {}

child::~child() { cleanup(); }

Result<std::shared_ptr<child>> child::spawn(const std::string& ver, const std::string& dir,
                                            const ChildSettings& settings, logging::Logger& log) {
  auto impl = std::make_shared<Impl>();
  impl->tail = std::make_shared<tailBuffer>(kTailMax);
  platform::SpawnOptions o;
  o.Program = platform::JoinPath(dir, update::GatewayBinary(settings.Platform));
  o.ProgramFile = settings.Image;
  o.Args = {"run", "--supervised"};
  o.Env = childEnv(platform::Environ(), settings.Base, settings.LauncherVersion, settings.ExtraEnv);
  o.Dir = settings.Base;
  o.Stdin = platform::Stdio::kPipe;
  o.Stdout = platform::Stdio::kNull;
  o.Stderr = platform::Stdio::kPipe;
  // Captures the buffer, not impl: impl owns the process, so a process holding this callback would
  // keep its own owner alive.
  o.OnOutput = [tail = impl->tail](std::string_view s) { tail->Write(s); };
  o.NoWindow = true;
  o.KillWithParent = true;
  auto proc = platform::Process::Start(o);
  if (!proc) return Fail(platform::StartFailure(o, proc.error()));
  const SteadyTime started = std::chrono::steady_clock::now();
  if (const auto& bindErr = (*proc)->BindError()) {
    log.Warn("não foi possível vincular o gateway ao lançador (Job Object)", {{"erro", *bindErr}});
  }
  impl->proc = std::move(*proc);

  // The thread owns a share of the state, so dropping the child while the
  // gateway still runs leaves nothing dangling.
  auto waiter = platform::StartDetachedThread([impl, onDone = settings.OnDone, grace = settings.OutputGrace] {
    // Waits without holding mu, or done and waitDone would block until the exit.
    auto r = impl->proc->Wait(grace);
    {
      std::lock_guard lock(impl->mu);
      if (r) {
        impl->result = *r;
      } else {
        impl->waitErr = r.error();
      }
      impl->done = true;
    }
    impl->cv.notify_all();
    // done is already true here, so whoever reacts to the callback can read exitDescription.
    if (onDone) onDone();
  });
  if (!waiter) {
    // Nobody would learn that it ended: it does not run at all.
    impl->proc->Kill();
    return Fail(Errorf("não foi possível esperar pelo gateway: %w", waiter.error()));
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<child>(new child(ver, started, std::move(impl)));
}

void child::closeStdin() { impl_->proc->CloseStdin(); }

void child::kill() { impl_->proc->Kill(); }

int child::pid() const { return impl_->proc ? impl_->proc->Pid() : 0; }

bool child::done() const {
  std::lock_guard lock(impl_->mu);
  return impl_->done;
}

bool child::waitDone(Duration d) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, d, [this] { return impl_->done; });
}

std::string child::exitDescription() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->done) return "";
  // result is filled only when there is no wait error, so this test comes before any use of it.
  if (impl_->waitErr) return impl_->waitErr->message();
  const auto& r = impl_->result;
  if (!r.Status.Success()) return DescribeExit(r.Status);
  if (!r.OutputComplete) return kOutputExpired;
  return "saiu com código 0";
}

std::string child::tail() const { return impl_->tail->String(); }

void child::cleanup() {
  std::call_once(impl_->cleaned, [this] {
    impl_->proc->CloseStdin();
    impl_->proc->CloseBinding();
  });
}

}  // namespace kelvo::launcher
