#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/os_probe.h"

namespace kelvo::testutil {

bool ProcessAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the command name, which is in parentheses.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

void KillProcess(int pid) { ::kill(pid, SIGKILL); }

InheritProbe::InheritProbe() {
  int fds[2];
  if (::pipe(fds) == 0) {  // deliberately without O_CLOEXEC
    read_ = fds[0];
    write_ = fds[1];
  }
}

InheritProbe::~InheritProbe() {
  CloseWriteEnd();
  if (read_ >= 0) ::close(static_cast<int>(read_));
}

void InheritProbe::CloseWriteEnd() {
  if (write_ >= 0) ::close(static_cast<int>(write_));
  write_ = -1;
}

bool InheritProbe::WriteEndHeldElsewhere() const {
  pollfd p{static_cast<int>(read_), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;  // no hang-up: a writer remains
}

}  // namespace kelvo::testutil
