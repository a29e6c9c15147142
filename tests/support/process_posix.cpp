/*
 * Starts and watches a child with fork, execve and waitpid. Start wires three pipes to the child's
 * standard descriptors, learns through a fourth whether exec succeeded, and then hands the output
 * pipes to a reader thread. That thread appends to the buffers of Impl under its mutex, and Stdout
 * and Stderr copy them under the same lock. Wait reaps the child, stores its code and joins the
 * reader, so the captured text no longer changes after a successful Wait. The destructor kills and
 * reaps a child that has no code yet.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "support/output_capture.h"
#include "support/process.h"

extern char** environ;

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// Owns one descriptor, with -1 for none. Close resets it, so closing early and then again in the
// destructor does not hit a reused number.
struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The pointers lead into the strings of `v`, which must stay alive and unchanged while the result
// is used. The final null is the end mark execve needs.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The step of the child's set-up that failed, reported back with its errno.
enum class ChildStep : int { kMovePipes, kDup2, kChdir, kExec };

// Travels as raw bytes between the two halves of a fork, which share one layout. It is far smaller
// than PIPE_BUF, so the write arrives whole.
struct ChildFailure {
  ChildStep step;
  int err;
};

std::string StepText(ChildStep step, const LaunchOptions& launch) {
  switch (step) {
    case ChildStep::kMovePipes: return "fcntl F_DUPFD_CLOEXEC (pipes do filho de " + launch.program + ")";
    case ChildStep::kDup2: return "dup2 (entrada e saídas padrão do filho de " + launch.program + ")";
    case ChildStep::kChdir: return "chdir " + launch.dir + " (filho de " + launch.program + ")";
    case ChildStep::kExec: break;
  }
  std::string what = "execve " + launch.program;
  if (!launch.dir.empty()) what += " (na pasta " + launch.dir + ")";
  return what;
}

}  // namespace

struct Process::Impl : OutputCapture {
  pid_t pid = -1;
  std::optional<int> code;
  bool lost = false;  // no longer our child: never signalled again
  Fd in;
  Fd out, err;

  // One thread drains both pipes until both reach end of file or `stop`.
  void Read() {
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    std::string* sinks[2] = {&outText, &errText};
    int open = 2;
    while (open > 0 && !stop) {
      // The 20 ms limit lets the loop notice `stop` while a silent process keeps a pipe open. An
      // interrupted poll simply goes round again.
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard lock(mu);
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          // poll ignores negative descriptors, so the other pipe can go on being drained. The
          // descriptor itself stays open until Impl is destroyed.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    if (open > 0) cut = true;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  // Waiting after the kill reaps the child, which would otherwise remain a zombie. StopReader must
  // then join the thread before Impl goes away; after a successful Wait it has nothing left to do.
  if (!impl_->code && !impl_->lost) {
    Kill();
    (void)Wait(5s);
  }
  impl_->StopReader(0ms);
}

Result<std::unique_ptr<Process>> Process::Start(const LaunchOptions& launch) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(platform::LastSysError("pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(platform::LastSysError("pipe"));
  if (::pipe2(err, O_CLOEXEC) != 0) return Fail(platform::LastSysError("pipe"));
  auto impl = std::make_unique<Impl>();
  // These local owners close the parent's copies of the child's ends when Start returns. If the
  // parent kept the writing ends, the reader would never see end of file.
  Fd childIn{in[0]}, childOut{out[1]}, childErr{err[1]};
  impl->in.fd = in[1];
  impl->out.fd = out[0];
  impl->err.fd = err[0];

  // Arguments and environment are laid out before the fork, because allocating memory in the child
  // of a threaded process could deadlock.
  std::vector<std::string> argv{launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envv = launch.env ? *launch.env : std::vector<std::string>{};
  auto cargv = CStrings(argv);
  auto cenv = CStrings(envv);
  // An `env` that is set but empty gives the child an empty environment; nullopt passes on the
  // test's own.
  char** envp = launch.env ? cenv.data() : environ;

  // The child writes the step and errno of a failed set-up or exec here; a
  // successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail(platform::LastSysError("pipe"));
  Fd reportRead{report[0]}, reportWrite{report[1]};
  const pid_t pid = ::fork();
  if (pid < 0) return Fail(platform::LastSysError("fork"));
  if (pid == 0) {
    const auto failed = [&](ChildStep step) {
      const ChildFailure f{step, errno};
      (void)!::write(reportWrite.fd, &f, sizeof f);
      ::_exit(127);
    };
    // Only async-signal-safe calls until exec. The ends are first moved above
    // the standard numbers, in case the test itself runs without some of them.
    const int fds[3] = {::fcntl(childIn.fd, F_DUPFD_CLOEXEC, 10), ::fcntl(childOut.fd, F_DUPFD_CLOEXEC, 10),
                        ::fcntl(childErr.fd, F_DUPFD_CLOEXEC, 10)};
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0) failed(ChildStep::kMovePipes);
      // dup2 leaves close-on-exec off on the new number, so 0, 1 and 2 survive exec while the
      // originals close. Sources from 10 up cannot be overwritten by an earlier round.
      if (::dup2(fds[i], i) < 0) failed(ChildStep::kDup2);
    }
    if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0) failed(ChildStep::kChdir);
    ::execve(cargv[0], cargv.data(), envp);
    failed(ChildStep::kExec);
  }
  // The parent's own writing end has to go first, or the read below would never reach end of file
  // after a successful exec.
  reportWrite.Close();
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(reportRead.fd, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // A full record means set-up or exec failed and the child is exiting, so it is reaped here.
  // After a successful exec the read gives 0.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail(platform::SysError(StepText(failure.step, launch), failure.err));
  }
  impl->pid = pid;
  impl->program = launch.program;
  // Impl lives on the heap, so this pointer stays valid when its owner moves into the Process.
  Impl* raw = impl.get();
  impl->reader = std::thread([raw] { raw->Read(); });
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Status Process::WriteStdin(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(impl_->in.fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::LastSysError("write stdin"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

void Process::CloseStdin() { impl_->in.Close(); }

Result<int> Process::Wait(std::chrono::milliseconds timeout) {
  // waitpid hands out a status once, so later calls answer from the stored code.
  if (impl_->code) return *impl_->code;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives -9.
      impl_->code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      impl_->StopReader(5s);
      return *impl_->code;
    }
    if (r < 0 && errno != EINTR) {
      const int err = errno;
      // Reaped by someone else: the number may already name another process.
      if (err == ECHILD) impl_->lost = true;
      return Fail(platform::SysError("waitpid " + std::to_string(impl_->pid), err));
    }
    // Checked after waitpid, so a zero timeout still polls the child once.
    if (std::chrono::steady_clock::now() >= deadline) return Fail(StillRunningFor(timeout));
    std::this_thread::sleep_for(5ms);
  }
}

bool Process::OutputCut() const { return impl_->cut; }

int Process::Pid() const { return impl_->pid; }

Status Process::Interrupt() {
  if (::kill(impl_->pid, SIGINT) != 0) return Fail(platform::LastSysError("kill SIGINT"));
  return Ok();
}

void Process::Kill() {
  if (!impl_->code && !impl_->lost) ::kill(impl_->pid, SIGKILL);
}

std::string Process::Stdout() const {
  return impl_->Out();
}

std::string Process::Stderr() const {
  return impl_->Err();
}

std::string BuiltProgram(std::string_view relative) {
  // A sanitizer build of the tests alone runs the programs of another build.
  if (const char* dir = std::getenv("KELVO_TEST_PROGRAM_DIR"); dir && *dir) return platform::JoinPath(dir, relative);
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(".");
  return platform::JoinPath(platform::DirName(self), relative);
}

}  // namespace kelvo::testutil
