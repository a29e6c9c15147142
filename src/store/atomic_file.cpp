#include "store/atomic_file.h"

#include <cstdint>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/random.h"
#include "platform/sys_error.h"

namespace kelvo::store {
namespace {

// Creates ".<name>.tmp<random>" next to the target, trying other numbers when
// the name is taken.
Result<platform::File> CreateTemp(const std::string& path) {
  const std::string dir = platform::DirName(path);
  const std::string prefix = "." + platform::BaseName(path) + ".tmp";
  Error last = Error::New("nenhum nome temporário livre");
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t r = 0;
    if (auto ok = platform::SecureRandom(&r, sizeof r); !ok) return Fail(ok.error());
    auto f = platform::File::Open(platform::JoinPath(dir, prefix + std::to_string(r)),
                                  platform::OpenMode::kCreateExclusive, 0600);
    if (f) return f;
    if (!platform::IsExist(f.error())) return Fail(f.error());
    last = f.error();
  }
  return Fail(last);
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  auto tmp = CreateTemp(path);
  if (!tmp) return Fail(tmp.error());
  const std::string tmp_path = tmp->path();
  Status st = tmp->WriteAll(data);
  if (st) st = tmp->Sync();
  if (st) st = tmp->Close();
  if (st) st = platform::RenameReplace(tmp_path, path);
  if (!st) {
    (void)tmp->Close();
    (void)platform::RemoveFile(tmp_path);
  }
  return st;
}

}  // namespace kelvo::store
