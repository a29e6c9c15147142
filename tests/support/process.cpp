#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/env.h"

namespace kelvo::testutil {
namespace {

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

Finished RunToEnd(const LaunchOptions& launch, std::chrono::milliseconds timeout) {
  auto p = Process::Start(launch);
  // Whatever the test goes on to compare, the failure says why there is
  // nothing to compare: the system's error and what was started.
  if (!p) {
    ADD_FAILURE() << "could not start " << Described(launch) << ": " << p.error().message();
    return Finished{std::nullopt, "", "start: " + p.error().message()};
  }
  (*p)->CloseStdin();
  Finished f;
  f.code = (*p)->Wait(timeout);
  if (!f.code) (*p)->Kill();
  f.out = (*p)->Stdout();
  f.err = (*p)->Stderr();
  if (!f.code) {
    ADD_FAILURE() << "no exit code within " << timeout.count() << " ms from " << Described(launch)
                  << " (pid " << (*p)->Pid() << "), killed; its output:\n" << f.out << "\nits error output:\n" << f.err;
  }
  return f;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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
    std::erase_if(env, [&](const std::string& e) { return SameName(e, name); });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

}  // namespace kelvo::testutil
