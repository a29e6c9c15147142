/*
 * Lists a folder through std::filesystem and narrows the names to real version folders, asking
 * platform::Lstat only about names that pass the text checks first.
 */
#include "folders/version_folders.h"

#include <filesystem>
#include <system_error>

#include "fs/file.h"
#include "fs/path.h"
#include "release/version.h"

namespace kelvo::launcher {

std::vector<std::string> listDir(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::ToFsPath(folder), ec);
  // An error while opening or stepping ends the loop; the names gathered before it are still
  // returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(platform::FromFsPath(it->path().filename()));
  }
  return names;
}

std::vector<std::string> versionFolders(const std::string& versionsDir) {
  std::vector<std::string> names = listDir(versionsDir);
  std::erase_if(names, [&](const std::string& name) {
    return name.starts_with('.') || !update::ValidVersionDir(name) ||
           !dirExists(platform::JoinPath(versionsDir, name));
  });
  return names;
}

bool dirExists(const std::string& path) {
  auto info = platform::Lstat(path);
  return info && info->kind == platform::FileKind::kDirectory;
}

}  // namespace kelvo::launcher
