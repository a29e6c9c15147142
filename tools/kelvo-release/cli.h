#pragma once

#include <string>
#include <vector>

namespace kelvo::release {

// What the tool printed, kept apart so tests can read it.
struct ToolOutput {
  std::string out;
  std::string err;
};

// Runs "keygen", "publish" or "verify" with the arguments after the program
// name. Returns the exit code: 0 success, 1 failure or rejection, 2 usage.
int RunTool(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
