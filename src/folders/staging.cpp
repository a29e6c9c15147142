/*
 * Sweeps the direct entries of the versions folder and removes those whose names carry the staging
 * prefix, files and folders alike. A failed removal is remembered while the sweep goes on, so one
 * stuck entry doesn't keep the rest from being cleared.
 */
#include "folders/staging.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"

namespace kelvo::update {

Status CleanupDownloads(const std::string& versionsFolder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::ToFsPath(versionsFolder), ec);
  if (ec) {
    Result<platform::FileInfo> info = platform::Lstat(versionsFolder);
    if (!info && platform::IsNotExist(info.error())) return Ok();
    return Fail(platform::SysError("readdir " + versionsFolder, ec));
  }
  std::optional<Error> first;
  // increment(ec) reports a failed read through ec, where ++it would throw.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::FromFsPath(it->path().filename());
    if (!name.starts_with(kStagingPrefix)) continue;
    if (Status st = platform::RemoveAll(platform::JoinPath(versionsFolder, name)); !st && !first) first = st.error();
  }
  if (ec && !first) first = platform::SysError("readdir " + versionsFolder, ec);
  if (first) return Fail(*first);
  return Ok();
}

}  // namespace kelvo::update
