#include <algorithm>
#include <memory>

#include "base/format.h"
#include "platform/file.h"
#include "platform/path.h"
#include "update/crypto.h"
#include "update/errors.h"
#include "update/install.h"

namespace kelvo::update {
namespace {

// Large reads keep the per-call cost small next to hashing; the buffer is
// the only memory a file costs, whatever its size.
constexpr size_t kHashBuffer = 1 << 20;

}  // namespace

Result<int64_t> hashFile(platform::File* f, int64_t max, Sha256* hash) {
  const auto buf = std::make_unique<char[]>(kHashBuffer);
  int64_t count = 0;
  while (count < max) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(max - count, static_cast<int64_t>(kHashBuffer)));
    Result<size_t> n = f->Read(buf.get(), want);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    hash->Update(buf.get(), *n);
    count += static_cast<int64_t>(*n);
  }
  return count;
}

Status verifyFile(const std::string& path, const File& file) {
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
  if (Result<int64_t> n = hashFile(&*f, file.Size + 1, &h); !n) return Fail(n.error());
  if (HexLower(h.Finish()) != file.SHA256) return Fail(invalidf("sha256 de %s não confere (arquivo alterado)", file.Name));
  return Ok();
}

Status VerifyFile(const std::string& path, const File& file) { return verifyFile(path, file); }

Result<Manifest> VerifyInstalledWithKeys(const std::string& folder, std::string_view platform, const KeySet& keys) {
  Result<std::string> raw = readFileLimited(platform::JoinPath(folder, kReleaseFileName), kReleaseFileLimit);
  if (!raw) return Fail(raw.error());
  Result<Manifest> m = VerifyEnvelopeWithKeys(*raw, "", keys);
  if (!m) return Fail(m.error());
  Result<const std::vector<File>*> files = platformOf(*m, platform);
  if (!files) return Fail(files.error());
  for (const File& f : **files) {
    if (Status st = verifyFile(platform::JoinPath(folder, f.Name), f); !st) return Fail(st.error());
  }
  return m;
}

Result<Manifest> VerifyInstalled(const std::string& folder, std::string_view platform) {
  return VerifyInstalledWithKeys(folder, platform, TrustedKeys());
}

}  // namespace kelvo::update
