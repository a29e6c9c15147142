/*
 * Replaces a file by way of a temporary sibling. CreateTemp opens the sibling exclusively, then
 * WriteFileAtomic fills, syncs, closes and renames it. One Status runs through that chain, so the
 * first failure skips the remaining steps and ends in a single cleanup branch.
 */
#include "store/atomic_file.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/random.h"
#include "platform/sys_error.h"

namespace kelvo::store {
namespace {

// Creates ".<name>.tmp<random>" next to the target, trying other numbers when
// the name is taken.
Result<platform::File> CreateTemp(const std::string& path, int perm) {
  const std::string dir = platform::DirName(path);
  const std::string prefix = "." + platform::BaseName(path) + ".tmp";
  Error last = Error::New("nenhum nome temporário livre");
  // Only a taken name leads to another number; any other error, such as a missing folder, returns
  // at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t r = 0;
    if (auto ok = platform::SecureRandom(&r, sizeof r); !ok) return Fail(ok.error());
    auto f = platform::File::Open(platform::JoinPath(dir, prefix + std::to_string(r)),
                                  platform::OpenMode::kCreateExclusive, perm);
    if (f) return f;
    if (!platform::IsExist(f.error())) return Fail(f.error());
    last = f.error();
  }
  return Fail(last);
}

// The umask narrows the rights a file is created with; these are set as asked.
Status setExactly(const std::string& path, int perm) {
  std::error_code ec;
  std::filesystem::permissions(platform::ToFsPath(path), static_cast<std::filesystem::perms>(perm), ec);
  if (ec) return Fail(platform::SysError("chmod " + path, ec));
  return Ok();
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, std::optional<int> perm) {
  auto tmp = CreateTemp(path, perm.value_or(0600));
  if (!tmp) return Fail(tmp.error());
  const std::string tmp_path = tmp->path();
  Status st = tmp->WriteAll(data);
  // Without the sync before the rename, a crash could leave the target's name on a file whose
  // bytes never reached the disk.
  if (st) st = tmp->Sync();
  if (st) st = tmp->Close();
  if (st && perm) st = setExactly(tmp_path, *perm);
  if (st) st = platform::RenameReplace(tmp_path, path);
  // After a failed write or sync the file is still open, so it is closed before removal. Both
  // results are dropped to keep the first error.
  if (!st) {
    (void)tmp->Close();
    (void)platform::RemoveFile(tmp_path);
  }
  return st;
}

}  // namespace kelvo::store
