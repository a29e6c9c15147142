/*
 * Exchanges two files with the supervisor through the Data folder: its status record is read
 * whole, up to a limit, and decoded, and an update check is requested by writing a small marker
 * file.
 */
#include "store/status_file.h"

#include <string>

#include "base/format.h"
#include "fs/file.h"
#include "platform/sys_error.h"
#include "store/atomic_file.h"

namespace kelvo::store {

Result<std::optional<LauncherStatus>> ReadLauncherStatus(const Paths& paths) {
  auto file = platform::File::Open(LauncherStatusFile(paths), platform::OpenMode::kRead);
  if (!file) {
    if (platform::IsNotExist(file.error())) return std::optional<LauncherStatus>();
    return Fail(file.error());
  }
  // One byte past the limit tells an oversized file from one of exactly 64 KiB.
  std::string data(kMaxLauncherStatusSize + 1, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
  // zero bytes mark the end of the file.
  while (got < data.size()) {
    auto n = file->Read(data.data() + got, data.size() - got);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > kMaxLauncherStatusSize) return Fail(Error::New("launcher.json grande demais"));
  data.resize(got);
  auto status = DecodeLauncherStatus(data);
  if (!status) return Fail(Errorf("launcher.json inválido: %w", status.error()));
  return std::optional<LauncherStatus>(std::move(*status));
}

Status RequestUpdateCheck(const Paths& paths) {
  if (auto info = platform::Lstat(paths.Data); !info) return Fail(info.error());
  return WriteFileAtomic(UpdateRequestFile(paths), "1\n");
}

}  // namespace kelvo::store
