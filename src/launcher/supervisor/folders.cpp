/*
 * Lists the version folders inside a directory. The name checks come first, so dirExists examines
 * only the entries that pass them.
 */
#include "launcher/supervisor/folders.h"

#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "platform/path.h"
#include "update/version.h"

namespace kelvo::launcher {

std::vector<std::string> versionFolders(const std::string& versionsDir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::ToFsPath(versionsDir), ec);
  // The error_code forms do not throw: a failed open skips the loop, and a failed step ends it
  // with the names found so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = platform::FromFsPath(it->path().filename());
    if (name.starts_with('.') || !update::ValidVersionDir(name)) continue;
    if (dirExists(platform::JoinPath(versionsDir, name))) names.push_back(std::move(name));
  }
  return names;
}

bool dirExists(const std::string& path) {
  auto info = platform::Lstat(path);
  return info && info->kind == platform::FileKind::kDirectory;
}

}  // namespace kelvo::launcher
