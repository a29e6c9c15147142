#pragma once

#include <string>
#include <vector>

#include "kelvo-release/cli.h"

namespace kelvo::testutil {

// What one run of the release tool, inside the test process, gave back.
struct ReleaseToolRun {
  int code;
  std::string out, err;
};

inline ReleaseToolRun RunReleaseTool(const std::vector<std::string>& args) {
  release::ToolOutput io;
  const int code = release::RunTool(args, &io);
  return {code, io.out, io.err};
}

}  // namespace kelvo::testutil
