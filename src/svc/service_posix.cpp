#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "platform/sys_error.h"
#include "svc/service.h"

namespace kelvo::svc {
namespace {

// Written by the signal handler, read by Run: the only thing a handler may
// safely do is write to a pipe.
int g_wake_fd = -1;

void OnSignal(int) {
  const int saved = errno;
  if (g_wake_fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_wake_fd, &byte, 1);
  }
  errno = saved;
}

// Installs the SIGINT/SIGTERM handlers for its lifetime and restores the
// previous ones afterwards.
class SignalWait {
 public:
  SignalWait() {
    if (::pipe(fds_) != 0) {
      error_ = platform::LastSysError("pipe");
      return;
    }
    for (int fd : fds_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_wake_fd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~SignalWait() {
    if (fds_[0] < 0) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_wake_fd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  const std::optional<Error>& error() const { return error_; }

  void Wait() {
    char byte;
    while (true) {
      const ssize_t n = ::read(fds_[0], &byte, 1);
      if (n > 0 || (n < 0 && errno != EINTR)) return;
    }
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  std::optional<Error> error_;
};

Error NoManager(const Definition& def) {
  return Error::Wrap(Sprintf("serviço %s não está instalado (não há gerenciador de serviços do Windows neste sistema)",
                             def.Name),
                     {ErrNotInstalled});
}

}  // namespace

// Without a service manager every run is a console run: it ends on SIGINT
// (Ctrl+C) or SIGTERM.
Status Service::Run() {
  SignalWait signals;
  if (signals.error()) return Fail(*signals.error());
  if (auto r = handler_->Start(*this); !r) return r;
  signals.Wait();
  return handler_->Stop(*this);
}

Status Service::Start() { return Fail(NoManager(def_)); }
Status Service::Stop(const std::function<void()>&) { return Fail(NoManager(def_)); }
Result<State> Service::Query() const { return Fail(NoManager(def_)); }

Result<std::vector<Error>> Service::Register() const {
  return Fail(Errorf("não há gerenciador de serviços do Windows neste sistema para registrar %s", def_.Name));
}

Status Service::Remove() const { return Fail(NoManager(def_)); }

bool RunningAsService(std::string_view) { return false; }

}  // namespace kelvo::svc
