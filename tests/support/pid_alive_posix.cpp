#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/pid_alive.h"

namespace kelvo::testutil {

bool ProcessAlive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  // The third field of /proc/<pid>/stat is the state; Z and X are ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return true;
  const char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace kelvo::testutil
