#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fs/path.h"
#include "kelvo-release/cli.h"
#include "support/temp_dir.h"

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

// Every file below a folder with its bytes, to show a refusal changed
// nothing at all.
inline std::map<std::string, std::string> SiteSnapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(platform::ToFsPath(root), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string path = platform::FromFsPath(it->path());
    if (it->is_regular_file()) files[path] = ReadFileOrFail(path);
  }
  return files;
}

}  // namespace kelvo::testutil
