#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kelvo::platform {

class File;

// Where one standard stream of a child goes.
enum class Stdio {
  kInherit,  // this process's own handle (the null device when it has none)
  kNull,     // the null device
  kPipe,     // a pipe: input through WriteStdin/CloseStdin, output to OnOutput
};

struct SpawnOptions {
  // Path of the executable, never searched for; also the child's program name.
  std::string Program;
  // The executable at Program, already open and checked by the caller, or
  // nullptr. On POSIX the child runs exactly this open file (fexecve), so a
  // name changed since the check cannot change what runs. On Windows the
  // program is started by its path, and the caller keeps this handle open
  // without write or delete sharing until Start returns, so that the path
  // still names the checked file (see open_nofollow.h).
  const File* ProgramFile = nullptr;
  // Arguments after the program name. Each reaches the child unchanged (on
  // Windows the command line is built with WindowsCommandLine).
  std::vector<std::string> Args;
  // The child's whole environment as NAME=value entries; nullopt inherits ours.
  std::optional<std::vector<std::string>> Env;
  // Working folder; empty keeps ours.
  std::string Dir;
  Stdio Stdin = Stdio::kInherit;
  Stdio Stdout = Stdio::kInherit;
  Stdio Stderr = Stdio::kInherit;
  // Receives what piped output carries, on a copier thread of the process
  // object, in arrival order (both pipes go to this one function).
  std::function<void(std::string_view)> OnOutput;
  // Windows: no console window (CREATE_NO_WINDOW, SW_HIDE). Ignored elsewhere.
  bool NoWindow = false;
  // Ties the child and everything it starts to this process: on Windows a
  // Job Object with kill-on-close, the child created suspended and resumed
  // only once it is inside the job; on POSIX a process group of its own and
  // a parent-death signal. The kernel sends that signal when the *thread*
  // that started the child ends, so start such children from a thread that
  // lives as long as they should. When binding fails the child still runs
  // unbound and BindError() says why.
  bool KillWithParent = false;
  // Outlives this process and its console: on Windows DETACHED_PROCESS and
  // CREATE_NEW_PROCESS_GROUP (our Ctrl+C does not reach it), on POSIX a
  // session of its own. Not for use with KillWithParent.
  bool Detached = false;
  // Windows: this command line, passed verbatim, instead of one built from
  // Program and Args (for programs such as cmd.exe that parse it their own
  // way). Ignored elsewhere.
  std::optional<std::string> RawCommandLine;
};

// How a child ended.
struct ExitStatus {
  // The exit code: 32 bits on Windows, 0..255 on POSIX. 0 when Signal is set.
  uint32_t Code = 0;
  // POSIX: the signal that ended the child; 0 when it exited.
  int Signal = 0;
  bool Success() const { return Code == 0 && Signal == 0; }
};

// A started child. Only standard handles reach it: never the lock file, the
// log or another child's pipes. Every method is safe to call from any
// thread; Wait is called by one thread at a time.
class Process {
 public:
  static Result<std::unique_ptr<Process>> Start(const SpawnOptions& options);
  // Closes the input pipe and any binding (on Windows closing the job ends
  // whatever still runs in it) and reaps the child once it has ended. Does
  // not wait for a child that still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Pid() const;
  // Why KillWithParent could not be honoured; nullopt when it was (or was
  // not asked for).
  const std::optional<Error>& BindError() const;

  // Writes to the input pipe; an error, never a signal, when the child has
  // gone. Blocks while the pipe is full.
  Status WriteStdin(std::string_view data);
  // The child reads end of file; a second call does nothing.
  void CloseStdin();

  // Blocks until the child has ended, then waits for piped output to reach
  // its end for at most `outputGrace` (a grandchild may hold the pipe).
  struct WaitResult {
    ExitStatus Status;
    bool OutputComplete = true;  // false: the grace expired first
  };
  Result<WaitResult> Wait(Duration outputGrace = std::chrono::seconds(5));
  // True once the child has ended (without reaping it).
  bool Exited() const;

  // Ends the child by force: the whole job or process group when bound,
  // else the process itself. Never touches a process that is not ours (a
  // reused process id).
  void Kill();

  // Gives up the binding the way the destructor does: on Windows the job is
  // closed, which ends every process still in it; on POSIX the process group
  // gets SIGKILL likewise. Later Kill calls reach the process alone. A
  // second call does nothing.
  void CloseBinding();

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// While an object lives, this process ignores the console's interrupt
// (Ctrl+C) so that a child sharing the console handles it alone. Children
// started meanwhile still get the default behaviour.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts();
  ~IgnoreInterrupts();
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;
};

// The path of the running executable, links resolved where possible.
Result<std::string> CurrentExecutable();

// A signal's name in lower case as Go's os/exec writes it ("killed",
// "terminated", "segmentation fault"), or "signal N" for one it does not know.
std::string SignalName(int signal);

}  // namespace kelvo::platform
