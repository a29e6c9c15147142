#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::release {

// What the tool printed, kept apart so tests can read it.
struct ToolOutput {
  std::string out;
  std::string err;
  // When set, progress lines of long commands go here as they happen
  // instead of into `out`.
  std::function<void(std::string_view)> live;
  // When set, a publication's progress goes here (standard error, when it
  // is a terminal); unset, none is shown.
  std::function<void(std::string_view)> progress;
};

// The usage text printed after a usage error.
const char* ToolUsage();

// Runs a command ("keygen", "publish", "rollout", "resign", "verify",
// "verify-site", "rollback", "list", "prune", "verify-dir" or "fetch") with
// the arguments after the program name; "--help" after a command prints
// its usage. Returns the exit code: 0 success, 1 failure or rejection, 2
// usage.
int RunTool(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
