#include <windows.h>

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "fetch/in_use.h"
#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::update {

// Asking for delete access without sharing fails with a sharing violation
// while any other handle or a mapped image holds the file.
Status checkNotInUse(const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::ToFsPath(folder), ec);
  if (ec) return Fail(platform::SysError("readdir " + folder, ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string path = platform::FromFsPath(it->path());
    platform::UniqueFileHandle h(CreateFileW(platform::Widen(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return Fail(platform::LastSysError("CreateFileW " + path));
  }
  if (ec) return Fail(platform::SysError("readdir " + folder, ec));
  return Ok();
}

}  // namespace kelvo::update
