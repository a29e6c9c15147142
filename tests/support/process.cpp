/*
 * Runs children for tests on top of Process and words what went wrong. RunToEnd takes a child
 * through Start, CloseStdin and Wait, kills it if no code came, and copies the captured text into
 * a Finished. ErrStillRunning ties the parts together: StillRunningFor wraps it, and StillRunning
 * and RunToEnd look for it to tell a time-out from a failed wait.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/env.h"

namespace kelvo::testutil {
namespace {

// The size check keeps the index in range, and the '=' check rejects longer names: for "PATH",
// "PATH=/bin" matches, but "PATHEXT=.EXE" has 'E' at index 4. Case matters.
bool SameName(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
}

// The program and its arguments as a reader of a failure can run them again.
std::string Described(const LaunchOptions& launch) {
  std::string text = launch.program;
  for (const std::string& a : launch.args) text += " \"" + a + "\"";
  if (!launch.dir.empty()) text += " (na pasta " + launch.dir + ")";
  return text;
}

}  // namespace

const Error ErrStillRunning = Error::New("o processo ainda está rodando");

Error StillRunningFor(std::chrono::milliseconds timeout) {
  return Error::Wrap("sem código de saída em " + std::to_string(timeout.count()) + " ms", {ErrStillRunning});
}

testing::AssertionResult StillRunning(const Result<int>& waited) {
  if (waited) return testing::AssertionFailure() << "it ended with exit code " << *waited;
  if (!waited.error().Is(ErrStillRunning)) {
    return testing::AssertionFailure() << "the wait failed: " << waited.error().message();
  }
  return testing::AssertionSuccess();
}

Finished RunToEnd(const LaunchOptions& launch, std::chrono::milliseconds timeout) {
  auto p = Process::Start(launch);
  // Whatever the test goes on to compare, the failure says why there is
  // nothing to compare: the system's error and what was started.
  if (!p) {
    ADD_FAILURE() << "could not start " << Described(launch) << ": " << p.error().message();
    return Finished{std::nullopt, "", "start: " + p.error().message()};
  }
  (*p)->CloseStdin();
  const Result<int> code = (*p)->Wait(timeout);
  // No second Wait follows, so the reader may still be running and the text copied below is what
  // it had gathered by then.
  if (!code) (*p)->Kill();
  Finished f;
  if (code) f.code = *code;
  f.out = (*p)->Stdout();
  f.err = (*p)->Stderr();
  f.outputCut = (*p)->OutputCut();
  if (!code) {
    const std::string what = code.error().Is(ErrStillRunning)
                                 ? "no exit code within " + std::to_string(timeout.count()) + " ms from "
                                 : std::string("could not wait for ");
    ADD_FAILURE() << what << Described(launch) << " (pid " << (*p)->Pid() << "): " << code.error().message()
                  << "; killed; its output:\n" << f.out << "\nits error output:\n" << f.err;
  }
  return f;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it is tried once even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> EnvWith(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> env = platform::Environ();
  for (const auto& [name, value] : changes) {
    // Erasing first makes a new value replace the old entry instead of standing beside it; for a
    // name listed twice, the later change wins.
    std::erase_if(env, [&](const std::string& e) { return SameName(e, name); });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

}  // namespace kelvo::testutil

namespace kelvo {

void PrintTo(const Result<int>& r, std::ostream* os) {
  if (r) {
    *os << *r;
  } else {
    *os << "(error: " << r.error().message() << ")";
  }
}

}  // namespace kelvo
