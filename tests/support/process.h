#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelvo::testutil {

// What to start. The program is a path; `args` come after the program name
// and reach the child unchanged.
struct LaunchOptions {
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment as NAME=value entries; nullopt inherits
  // the test's.
  std::optional<std::vector<std::string>> env;
  // Working folder; empty keeps the test's.
  std::string dir;
};

// A child process whose standard input is a pipe and whose output and error
// are captured. The destructor kills a child that still runs.
class Process {
 public:
  static Result<std::unique_ptr<Process>> Start(const LaunchOptions& launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The child's process id.
  int Pid() const;

  Status WriteStdin(std::string_view data);
  // Closes the child's standard input: it reads end of file.
  void CloseStdin();
  // The exit code once the child has ended, or nullopt when `timeout`
  // passed first. A child ended by a signal reports minus the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Asks the child to stop the way Ctrl+C in its console would (Ctrl+Break
  // on Windows, where the child has a process group of its own). Fails where
  // the test has no console to send it through, as under Wine without a
  // terminal.
  Status Interrupt();
  // Ends the child at once.
  void Kill();

  // What the child wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Finished {
  std::optional<int> code;  // nullopt: killed after the time-out
  std::string out, err;
};

// Starts the child, closes its standard input at once and waits for it; a
// child still running after `timeout` is killed.
Finished RunToEnd(const LaunchOptions& launch, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Checks `done` every few milliseconds until it holds (true) or `timeout`
// passed (false). For waiting on another process, never for measuring it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The test's environment with entries set ("NAME", value) or removed
// ("NAME", nullopt).
std::vector<std::string> EnvWith(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// A program built beside the test binary: `relative` without the platform's
// executable suffix, e.g. "kelvo-gateway-launcher" or "fake-gateway/kelvo-gateway".
std::string BuiltProgram(std::string_view relative);

}  // namespace kelvo::testutil
