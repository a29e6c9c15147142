#include "folders/installed.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "release/errors.h"

namespace kelvo::update {

Result<const std::vector<File>*> platformOf(const Manifest& manifest, std::string_view platform) {
  auto it = manifest.Platforms.find(std::string(platform));
  if (it == manifest.Platforms.end()) {
    return Fail(invalidf("a versão %s não foi publicada para %s", manifest.Version, platform));
  }
  return &it->second.Files;
}

Status CleanupDownloads(const std::string& versionsFolder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::ToFsPath(versionsFolder), ec);
  if (ec) {
    Result<platform::FileInfo> info = platform::Lstat(versionsFolder);
    if (!info && platform::IsNotExist(info.error())) return Ok();
    return Fail(Errorf("readdir %s: %s", versionsFolder, ec.message()));
  }
  std::optional<Error> first;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::FromFsPath(it->path().filename());
    if (!name.starts_with(kStagingPrefix)) continue;
    if (Status st = platform::RemoveAll(platform::JoinPath(versionsFolder, name)); !st && !first) first = st.error();
  }
  if (ec && !first) first = Errorf("readdir %s: %s", versionsFolder, ec.message());
  if (first) return Fail(*first);
  return Ok();
}

Result<std::string> readFileLimited(const std::string& path, int64_t limit) {
  Result<std::string> data = platform::ReadFilePrefix(path, limit + 1);
  if (!data) return Fail(data.error());
  if (static_cast<int64_t>(data->size()) > limit) {
    return Fail(invalidf("%s maior que %d bytes", platform::BaseName(path), limit));
  }
  return data;
}

}  // namespace kelvo::update
