/*
 * Makes the gateway copy that an elevated command line runs, with the signed manifest as the
 * source of the expected size and digest. The release record is checked first, so a bad one leaves
 * the root untouched. Then the root is created and pruned, and a copy that still verifies is
 * returned without reading the gateway in the version folder. Otherwise the hash folder is rebuilt
 * from nothing, and the new file gets its final name only once size and digest match.
 */
#include "gateway/private_copy.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "folders/verify.h"
#include "folders/version_folders.h"
#include "fs/file.h"
#include "fs/path.h"
#include "fs/remove_on_exit.h"
#include "platform/random.h"
#include "platform/sys_error.h"
#include "release/errors.h"
#include "trust/crypto.h"
#include "trust/hash_stream.h"

namespace kelvo::launcher {
namespace {

// Eight random bytes give 16 hex digits, so the name can't be foreseen. It lies in `dir` itself,
// which keeps the later rename within one folder.
Result<std::string> TempName(const std::string& dir) {
  unsigned char random[8];
  if (Status st = platform::SecureRandom(random, sizeof(random)); !st) return Fail(st.error());
  return platform::JoinPath(dir, ".tmp-" + update::HexLower(random, sizeof(random)));
}

// The result points into `files` and is valid only as long as that vector is; null means no such
// name.
const update::File* FindEntry(const std::vector<update::File>& files, std::string_view name) {
  for (const update::File& f : files) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

}  // namespace

Status ensurePrivateDir(const std::string& folder) {
  if (Status st = platform::MkdirAll(folder, 0700); !st) return st;
  // A link planted in place of the folder would send the copy elsewhere.
  Result<platform::FileInfo> info = platform::Lstat(folder);
  if (!info) return Fail(info.error());
  if (info->kind != platform::FileKind::kDirectory) return Fail(Errorf("%s não é uma pasta", folder));
  return Ok();
}

namespace {

// Removes every entry of `root` except the one named `keep`. Entries that
// cannot be listed or removed are left alone without a word.
void pruneDir(const std::string& root, std::string_view keep) {
  for (const std::string& name : listDir(root)) {
    if (name != keep) (void)platform::RemoveAll(platform::JoinPath(root, name));
  }
}

}  // namespace

Status copyHashed(const std::string& source, const std::string& hashDir, const std::string& target,
                  const update::File& entry) {
  Result<platform::File> in = platform::File::Open(source, platform::OpenMode::kRead);
  if (!in) return Fail(in.error());
  Result<std::string> name = TempName(hashDir);
  if (!name) return Fail(name.error());
  Result<platform::File> out = platform::File::Open(*name, platform::OpenMode::kCreateExclusive, 0700);
  if (!out) return Fail(out.error());
  // Declared only after the exclusive create succeeded, so a name that was already taken is not
  // removed.
  platform::RemoveOnExit temp(*name);

  update::Sha256 hash;
  // The extra byte exposes a longer source: with Size 100, a file of 5000 bytes stops at 101 and
  // fails the comparison below. A limit of exactly 100 would accept it if its first 100 bytes
  // matched.
  Result<int64_t> copied = update::CopyHashed(&*in, &*out, entry.Size + 1, &hash);
  if (!copied) return Fail(copied.error());
  // Sync and Close come before the rename, so a write error reported late still keeps the file
  // from becoming `target`.
  if (Status st = out->Sync(); !st) return st;
  if (Status st = out->Close(); !st) return st;
  if (*copied != entry.Size || update::HexLower(hash.Finish()) != entry.SHA256) {
    return Fail(Errorf("%w: sha256 de %s não confere (arquivo alterado)", update::ErrInvalidUpdate, entry.Name));
  }
  std::error_code ec;
  // The file is 0700 while unchecked and opens up to 0755 only after the digest matched.
  std::filesystem::permissions(platform::ToFsPath(temp.path()), static_cast<std::filesystem::perms>(0755), ec);
  if (ec) return Fail(platform::SysError("chmod " + temp.path(), ec));
  if (Status st = platform::RenameReplace(temp.path(), target); !st) return st;
  temp.Keep();
  return Ok();
}

Result<std::string> privateGatewayCopy(const std::string& versionDir, std::string_view version,
                                       std::string_view platform, const std::string& privateRoot,
                                       const update::KeySet& keys) {
  Result<update::Manifest> m = update::ReadVersionRelease(versionDir, version, keys);
  if (!m) return Fail(m.error());
  const std::string fileName = update::GatewayBinary(platform);
  const auto plat = m->Platforms.find(std::string(platform));
  // A platform absent from the manifest and one without the gateway file both end as null and
  // share one error.
  const update::File* entry = plat == m->Platforms.end() ? nullptr : FindEntry(plat->second.Files, fileName);
  if (entry == nullptr) {
    return Fail(Errorf("o manifesto da versão %s não tem %s para %s", version, fileName, platform));
  }

  if (Status st = ensurePrivateDir(privateRoot); !st) return Fail(st.error());
  const std::string hashDir = platform::JoinPath(privateRoot, entry->SHA256);
  const std::string target = platform::JoinPath(hashDir, fileName);
  // Pruning comes before the reuse check, so stale copies go even when no new one is needed.
  pruneDir(privateRoot, entry->SHA256);
  if (update::VerifyFile(target, *entry)) return target;

  if (Status st = platform::RemoveAll(hashDir); !st) return Fail(st.error());
  // Failing to make the folder skips the copy, and both failures pass through the same cleanup.
  Status made = ensurePrivateDir(hashDir);
  if (made) made = copyHashed(platform::JoinPath(versionDir, fileName), hashDir, target, *entry);
  if (!made) {
    (void)platform::RemoveAll(hashDir);
    return Fail(made.error());
  }
  return target;
}

}  // namespace kelvo::launcher
