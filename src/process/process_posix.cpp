#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "fs/file.h"
#include "platform/sys_error.h"
#include "platform/unique_resource.h"
#include "process/process.h"
#include "process/process_output.h"

extern char** environ;

namespace kelvo::platform {
namespace {

struct FdTraits {
  using Value = int;
  static int Invalid() { return -1; }
  static void Close(int fd) { ::close(fd); }
};
using UniqueFd = UniqueResource<FdTraits>;

Status MakePipe(UniqueFd* read, UniqueFd* write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(LastSysError("pipe"));
  read->reset(fds[0]);
  write->reset(fds[1]);
  return Ok();
}

// What the forked child needs, prepared before fork: after it only
// async-signal-safe calls are allowed, so nothing here may allocate.
struct ChildPlan {
  const char* program;
  int programFd;  // -1: exec `program` by path
  char* const* argv;
  char* const* envp;
  const char* dir;  // nullptr keeps ours
  int stdio[3];     // -1 inherits
  int report;       // close-on-exec pipe that carries a failure back
  bool bind;
  bool detach;
  pid_t parent;
  int maxFd;
};

enum class Stage : int { kSetup, kChdir, kExec };
struct Failure {
  Stage stage;
  int err;
};

[[noreturn]] void FailInChild(int report, Stage stage) {
  const Failure f{stage, errno};
  (void)!::write(report, &f, sizeof f);
  ::_exit(127);
}

// Closes every descriptor above the standard three except `keep` and
// `keep2` (-1 for none).
void CloseOthers(int keep, int keep2, int maxFd) {
  if (keep2 < 0) keep2 = keep;
  const int lo = keep < keep2 ? keep : keep2, hi = keep < keep2 ? keep2 : keep;
  if ((lo == 3 || ::close_range(3, lo - 1, 0) == 0) && (hi <= lo + 1 || ::close_range(lo + 1, hi - 1, 0) == 0) &&
      ::close_range(hi + 1, ~0U, 0) == 0) {
    return;
  }
  for (int fd = 3; fd < maxFd; ++fd) {
    if (fd != keep && fd != keep2) ::close(fd);
  }
}

[[noreturn]] void RunChild(ChildPlan p) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (p.detach) {
    ::setsid();
  } else if (p.bind) {
    ::setpgid(0, 0);
    // The parent may have ended before the signal was armed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != p.parent) ::_exit(127);
  }
  // Sources among 0..2 would be overwritten by the dup2 calls below.
  if (p.report < 3 && (p.report = ::fcntl(p.report, F_DUPFD_CLOEXEC, 3)) < 0) ::_exit(127);
  if (p.programFd >= 0 && p.programFd < 3 && (p.programFd = ::fcntl(p.programFd, F_DUPFD_CLOEXEC, 3)) < 0) {
    FailInChild(p.report, Stage::kSetup);
  }
  for (int& fd : p.stdio) {
    if (fd >= 0 && fd < 3 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) FailInChild(p.report, Stage::kSetup);
  }
  for (int i = 0; i < 3; ++i) {
    if (p.stdio[i] >= 0 && ::dup2(p.stdio[i], i) < 0) FailInChild(p.report, Stage::kSetup);
  }
  CloseOthers(p.report, p.programFd, p.maxFd);
  if (p.dir && ::chdir(p.dir) != 0) FailInChild(p.report, Stage::kChdir);
  // The checked file itself, whatever its name now leads to. Its descriptor
  // is close-on-exec, which a native executable does not mind.
  if (p.programFd >= 0) {
    ::fexecve(p.programFd, p.argv, p.envp);
  } else {
    ::execve(p.program, p.argv, p.envp);
  }
  FailInChild(p.report, Stage::kExec);
}

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

void Copy(int fd, int stop, internal::OutputSink* sink) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  char buf[8192];
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink->Deliver(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  sink->End();
}

}  // namespace

struct Process::Impl {
  pid_t pid = 0;
  std::optional<Error> bindError;

  // Separate locks, so that a write blocked on a full pipe never holds up
  // Kill.
  std::mutex stdinMu;
  UniqueFd stdinFd;
  std::mutex mu;  // guards bound
  bool bound = false;

  std::mutex waitMu;  // one Wait at a time
  std::optional<WaitResult> result;
  std::atomic<bool> exited{false};

  UniqueFd outFd, stopRead, stopWrite;
  std::unique_ptr<internal::OutputSink> sink;
  std::thread copier;

  void StopCopier() {
    if (!copier.joinable()) return;
    if (sink) sink->Abandon();
    const char b = 1;
    (void)!::write(stopWrite.get(), &b, 1);
    copier.join();
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  CloseStdin();
  CloseBinding();
  impl_->StopCopier();
  int status = 0;
  const pid_t pid = impl_->pid;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    // Still running and not ours to wait for here: reap it whenever it ends
    // so that it does not stay a zombie.
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

Result<std::unique_ptr<Process>> Process::Start(const SpawnOptions& o) {
  auto impl = std::make_unique<Impl>();
  UniqueFd childIn, childOut, nullFd, reportRead, reportWrite;
  const bool anyNull = o.Stdin == Stdio::kNull || o.Stdout == Stdio::kNull || o.Stderr == Stdio::kNull;
  if (anyNull) {
    nullFd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullFd) return Fail(LastSysError("abrir /dev/null"));
  }
  if (o.Stdin == Stdio::kPipe) {
    if (auto st = MakePipe(&childIn, &impl->stdinFd); !st) return Fail(st.error());
  }
  // Both outputs share one pipe, so what the child writes keeps its order.
  if (o.Stdout == Stdio::kPipe || o.Stderr == Stdio::kPipe) {
    if (auto st = MakePipe(&impl->outFd, &childOut); !st) return Fail(st.error());
    if (auto st = MakePipe(&impl->stopRead, &impl->stopWrite); !st) return Fail(st.error());
  }
  if (auto st = MakePipe(&reportRead, &reportWrite); !st) return Fail(st.error());

  auto pick = [&](Stdio s, int pipeEnd) {
    return s == Stdio::kNull ? nullFd.get() : s == Stdio::kPipe ? pipeEnd : -1;
  };
  std::vector<std::string> argStrings{o.Program};
  argStrings.insert(argStrings.end(), o.Args.begin(), o.Args.end());
  std::vector<char*> argv = CStrings(argStrings);
  std::vector<char*> envp = o.Env ? CStrings(*o.Env) : std::vector<char*>{};
  rlimit lim{};
  const int maxFd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? int(lim.rlim_cur) : 65536;
  const ChildPlan plan{o.Program.c_str(),
                       o.ProgramFile != nullptr ? static_cast<int>(o.ProgramFile->native()) : -1,
                       argv.data(),
                       o.Env ? envp.data() : environ,
                       o.Dir.empty() ? nullptr : o.Dir.c_str(),
                       {pick(o.Stdin, childIn.get()), pick(o.Stdout, childOut.get()), pick(o.Stderr, childOut.get())},
                       reportWrite.get(),
                       o.KillWithParent,
                       o.Detached,
                       ::getpid(),
                       maxFd};

  const pid_t pid = ::fork();
  if (pid < 0) return Fail(LastSysError("fork"));
  if (pid == 0) RunChild(plan);
  impl->pid = pid;
  reportWrite.reset();
  childIn.reset();
  childOut.reset();

  Failure f{};
  ssize_t n;
  while ((n = ::read(reportRead.get(), &f, sizeof f)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (f.stage == Stage::kChdir) return Fail(SysError("mudar para a pasta " + o.Dir, f.err));
    return Fail(SysError("iniciar " + o.Program, f.err));
  }

  if (o.KillWithParent && !o.Detached) {
    // Also done here so that the group exists before Start returns; EACCES
    // means the child already ran exec, after making the group itself.
    if (::setpgid(pid, pid) == 0 || ::getpgid(pid) == pid) {
      impl->bound = true;
    } else {
      impl->bindError = LastSysError("setpgid");
    }
  }
  if (impl->outFd) {
    impl->sink = std::make_unique<internal::OutputSink>(o.OnOutput);
    impl->copier = std::thread(Copy, impl->outFd.get(), impl->stopRead.get(), impl->sink.get());
  }
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

int Process::Pid() const { return impl_->pid; }

const std::optional<Error>& Process::BindError() const { return impl_->bindError; }

Status Process::WriteStdin(std::string_view data) {
  std::lock_guard lock(impl_->stdinMu);
  if (!impl_->stdinFd) return Fail(Error::New("a entrada do processo já foi fechada"));
  // A child that has gone would raise SIGPIPE and end this whole process:
  // keep it blocked on this thread and take back the one the write raised.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  Status st = Ok();
  while (!data.empty()) {
    const ssize_t n = ::write(impl_->stdinFd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = Fail(LastSysError("escrever na entrada do processo"));
      if (errno == EPIPE && !alreadyPending) {
        const timespec zero{};
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return st;
}

void Process::CloseStdin() {
  std::lock_guard lock(impl_->stdinMu);
  impl_->stdinFd.reset();
}

Result<Process::WaitResult> Process::Wait(Duration outputGrace) {
  std::lock_guard waitLock(impl_->waitMu);
  if (impl_->result) return *impl_->result;
  // WNOWAIT leaves the child a zombie: its pid and group id stay reserved
  // until the destructor reaps it, so Kill can never hit a stranger.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return Fail(LastSysError("waitid"));
  }
  WaitResult r;
  if (info.si_code == CLD_EXITED) {
    r.Status.Code = static_cast<uint32_t>(info.si_status);
  } else {
    r.Status.Signal = info.si_status;
  }
  impl_->exited = true;
  if (impl_->sink) {
    r.OutputComplete = impl_->sink->WaitEnd(outputGrace);
    impl_->StopCopier();
  }
  impl_->result = r;
  return r;
}

bool Process::Exited() const {
  if (impl_->exited) return true;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == impl_->pid;
}

void Process::Kill() {
  std::lock_guard lock(impl_->mu);
  ::kill(impl_->bound ? -impl_->pid : impl_->pid, SIGKILL);
}

void Process::CloseBinding() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->bound) return;
  ::kill(-impl_->pid, SIGKILL);
  impl_->bound = false;
}

namespace {

std::mutex interruptMu;
int interruptUsers = 0;
struct sigaction savedInterrupt;

// A handler rather than SIG_IGN: exec puts a handled signal back to its
// default, while an ignored one would stay ignored in the children.
void IgnoreSignal(int) {}

}  // namespace

IgnoreInterrupts::IgnoreInterrupts() {
  std::lock_guard lock(interruptMu);
  if (interruptUsers++ > 0) return;
  struct sigaction sa{};
  sa.sa_handler = IgnoreSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &savedInterrupt);
}

IgnoreInterrupts::~IgnoreInterrupts() {
  std::lock_guard lock(interruptMu);
  if (--interruptUsers > 0) return;
  ::sigaction(SIGINT, &savedInterrupt, nullptr);
}

Result<std::string> CurrentExecutable() {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail(LastSysError("readlink /proc/self/exe"));
    if (static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string SignalName(int signal) {
  static const std::map<int, const char*> names = {
      {SIGHUP, "hangup"},         {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},          {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"}, {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},        {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"}, {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},   {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},    {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
  };
  const auto it = names.find(signal);
  return it != names.end() ? it->second : "signal " + std::to_string(signal);
}

}  // namespace kelvo::platform
