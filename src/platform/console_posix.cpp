#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void PrepareConsole() {}

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

Result<size_t> ReadStdin(void* buf, size_t n) {
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    // A closed descriptor 0 means there is no input at all.
    if (errno == EBADF) return 0;
    return Fail(LastSysError("read stdin"));
  }
}

}  // namespace kelvo::platform
