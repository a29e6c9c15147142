#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logging/logger.h"
#include "process/process.h"

namespace kelvo::launcher {

// Keeps only the newest `max` bytes written to it. Safe from several threads.
class tailBuffer {
 public:
  explicit tailBuffer(size_t max);
  // Always takes the whole of `p`.
  size_t Write(std::string_view p);
  // The kept bytes with surrounding white space removed.
  std::string String() const;

 private:
  mutable std::mutex mu_;
  const size_t max_;
  std::string b_;
};

// The gateway's environment: `inherited` (the launcher's own) without KELVO_GATEWAY_HOME and
// KELVO_GATEWAY_LAUNCHER (names compared without regard to case), then
// KELVO_GATEWAY_HOME=<base>, KELVO_GATEWAY_LAUNCHER=<launcherVersion> and the
// `extra` entries as they are.
std::vector<std::string> childEnv(const std::vector<std::string>& inherited, const std::string& base,
                                  const std::string& launcherVersion, const std::vector<std::string>& extra);

// What spawn needs besides the version and its folder.
struct ChildSettings {
  std::string Platform;         // picks the executable name (GatewayBinary)
  std::string Base;             // working folder and KELVO_GATEWAY_HOME
  std::string LauncherVersion;  // KELVO_GATEWAY_LAUNCHER
  std::vector<std::string> ExtraEnv;
  // The gateway executable as verification left it open, or nullptr: the
  // child is started from it (see platform::SpawnOptions::ProgramFile). The
  // caller keeps it open until spawn returns.
  const platform::File* Image = nullptr;
  // Called once on the child's wait thread after the exit is recorded; the
  // supervisor turns it into an event of its loop. It may run after the
  // child object is gone, so it must not refer to it.
  std::function<void()> OnDone;
  // How long the error output may stay open after the process ended (held
  // by something it started) before the wait gives up on it.
  Duration OutputGrace = std::chrono::seconds(5);
};

// One started gateway: "<dir>/<GatewayBinary> run --supervised", working in
// Base, input a pipe, output discarded, the last 4096 bytes of its error
// output kept, no window, bound to a Job Object (process group on POSIX; the
// group's parent-death signal follows the thread that called spawn).
class child {
 public:
  // Starts it. A failure to bind it is logged at WARN and the child runs
  // unbound; a failure to make the pipe or start the process is an error.
  static Result<std::shared_ptr<child>> spawn(const std::string& ver, const std::string& dir,
                                              const ChildSettings& settings, logging::Logger& log);
  // Runs cleanup. The wait thread keeps what it needs, so a child may be
  // dropped while the gateway still runs.
  ~child();

  const std::string ver;
  const SteadyTime started;
  // Set by the supervisor when it asked for this exit.
  bool stopping = false;

  // The stop request: the gateway reads end of file.
  void closeStdin();
  // Forced end, through the job (or group) when bound.
  void kill();
  // Process id, 0 when there is none.
  int pid() const;
  // True once the process has ended and its exit is recorded.
  bool done() const;
  // Waits at most `d` for done(); true when it is.
  bool waitDone(Duration d) const;
  // After done(): "saiu com código 0", "exit status N" (hexadecimal with 0x
  // from 65536 on), "signal: killed" and the like, or that the error output
  // outlived the process beyond OutputGrace. Empty before done().
  std::string exitDescription() const;
  // The kept tail of the error output.
  std::string tail() const;
  // Closes the input and the binding; only the first call does anything.
  void cleanup();

  struct Impl;

 private:
  child(std::string ver, SteadyTime started, std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kelvo::launcher
