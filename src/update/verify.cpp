#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/file.h"
#include "platform/path.h"
#include "update/crypto.h"
#include "update/download_stream.h"
#include "update/errors.h"
#include "update/install.h"

namespace kelvo::update {
namespace {

// Checks the files side by side, each on a thread of its own (the first on
// the caller's), since hashing is what a verification spends its time on;
// the first failure in manifest order is the answer, as if checked one by
// one.
Status VerifyFiles(const std::string& folder, const std::vector<File>& files) {
  std::vector<Status> results(files.size());
  std::vector<std::thread> threads;
  const auto check = [&](size_t i) { results[i] = VerifyFile(platform::JoinPath(folder, files[i].Name), files[i]); };
  for (size_t i = 1; i < files.size(); ++i) {
    try {
      threads.emplace_back(check, i);
    } catch (const std::system_error&) {
      check(i);  // no thread to be had: check it here instead
    }
  }
  if (!files.empty()) check(0);
  for (std::thread& t : threads) t.join();
  for (const Status& st : results) {
    if (!st) return st;
  }
  return Ok();
}

}  // namespace

Status VerifyFile(const std::string& path, const File& file) {
  Result<platform::FileInfo> info = platform::Lstat(path);
  if (!info) return Fail(Errorf("%w: %s: %v", ErrInvalidUpdate, file.Name, info.error()));
  if (info->kind != platform::FileKind::kRegular) return Fail(invalidf("%s não é um arquivo comum", file.Name));
  if (info->size != file.Size) {
    return Fail(invalidf("%s com %d bytes, esperado %d", file.Name, info->size, file.Size));
  }
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kRead);
  if (!f) return Fail(f.error());
  // One byte past the size, so a file that grew since the stat still fails.
  Sha256 h;
  if (Result<int64_t> n = hashStream(FileSource(&*f), file.Size + 1, &h); !n) return Fail(n.error());
  if (HexLower(h.Finish()) != file.SHA256) return Fail(invalidf("sha256 de %s não confere (arquivo alterado)", file.Name));
  return Ok();
}

Result<Manifest> VerifyInstalledWithKeys(const std::string& folder, std::string_view platform, const KeySet& keys) {
  Result<std::string> raw = readFileLimited(platform::JoinPath(folder, kReleaseFileName), kMaxChannelFileBytes);
  if (!raw) return Fail(raw.error());
  Result<Manifest> m = VerifyEnvelopeWithKeys(*raw, "", keys);
  if (!m) return Fail(m.error());
  Result<const std::vector<File>*> files = platformOf(*m, platform);
  if (!files) return Fail(files.error());
  if (Status st = VerifyFiles(folder, **files); !st) return Fail(st.error());
  return m;
}

Result<Manifest> VerifyInstalled(const std::string& folder, std::string_view platform) {
  return VerifyInstalledWithKeys(folder, platform, TrustedKeys());
}

}  // namespace kelvo::update
