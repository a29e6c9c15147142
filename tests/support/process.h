#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelvo {

// Lets a failed expectation on Process::Wait show the exit code or the
// error, instead of the bytes of the object.
void PrintTo(const Result<int>& r, std::ostream* os);

}  // namespace kelvo

namespace kelvo::testutil {

// Found (by identity) in the error of a Process::Wait whose time-out passed
// before the child ended.
extern const Error ErrStillRunning;
// That error for a time-out of `timeout`.
Error StillRunningFor(std::chrono::milliseconds timeout);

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
  // The exit code once the child has ended; a child ended by a signal
  // reports minus the signal number. An error wrapping ErrStillRunning when
  // `timeout` passed first, or the system's error when the wait itself or
  // the exit code failed.
  Result<int> Wait(std::chrono::milliseconds timeout);
  // True once a Wait ended the reading of the output while a process the
  // child started still held its pipes open: what that process wrote after
  // the first 5 s past the child's end is missing from Stdout and Stderr.
  bool OutputCut() const;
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
  std::optional<int> code;  // nullopt: killed after the time-out, or the wait failed
  std::string out, err;
  bool outputCut = false;  // see Process::OutputCut
};

// Succeeds when `waited`, what a Process::Wait gave, says the child still
// runs; otherwise says how it ended or why the wait failed.
testing::AssertionResult StillRunning(const Result<int>& waited);

// Starts the child, closes its standard input at once and waits for it; a
// child still running after `timeout` is killed. A child that cannot be
// started, gives no exit code or cannot be waited for fails the test with
// the command and the reason (and its output, when there is any).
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
