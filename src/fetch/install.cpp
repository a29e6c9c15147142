#include "fetch/install.h"

#include <chrono>

#include "base/format.h"
#include "fetch/download.h"
#include "fetch/in_use.h"
#include "fetch/space.h"
#include "folders/staging.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/free_space.h"
#include "fs/path.h"
#include "fs/remove_on_exit.h"
#include "platform/sys_error.h"
#include "release/envelope.h"
#include "release/errors.h"

namespace kelvo::update {
namespace {

constexpr int kFolderPerm = 0755;
constexpr int kReleaseFilePerm = 0644;

// The freshly verified manifest of the release's own bytes; the installation
// trusts nothing else the caller hands over.
Result<Manifest> Reverify(const Release* release, const KeySet& keys) {
  if (release == nullptr || !release->Manifest) return Fail(Error::New("update: release vazio"));
  Result<Manifest> m = VerifyEnvelopeWithKeys(release->Raw, "", keys);
  if (!m) return Fail(m.error());
  if (m->Version != release->Manifest->Version || m->Channel != release->Manifest->Channel) {
    return Fail(invalidf("manifesto não corresponde ao envelope"));
  }
  return m;
}

// True when `name` is one plain entry of a folder: the version names that
// reach here are checked already, but nothing outside the versions folder
// may ever be moved or deleted on their word.
bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// Moves the verified staging folder to `target`. An existing folder of that
// version in use (a running gateway on Windows) is refused whole; otherwise
// it is first renamed aside, so nothing of it is deleted before the new one
// is in place; if the staging folder then cannot take its place, the old
// folder is put back. The aside name begins with the staging prefix, so a
// crash in between leaves nothing the next start does not remove.
Status ReplaceFolder(const std::string& staging, const std::string& target, const std::string& versionsFolder,
                     const std::string& version) {
  if (!PlainName(version) || platform::JoinPath(versionsFolder, version) != target) {
    return Fail(Errorf("update: pasta de versão fora da pasta de versões: %q", target));
  }
  const std::string aside = platform::JoinPath(versionsFolder, kStagingPrefix + version + "~antiga");
  const auto refused = [&](const Error& cause) {
    return Fail(Errorf("não deu para substituir a versão %s já existente: %w", version, cause));
  };
  bool replaced = false;
  if (Result<platform::FileInfo> info = platform::Lstat(target); info) {
    if (Status st = checkNotInUse(target); !st) return refused(st.error());
    if (Status st = platform::RemoveAll(aside); !st) return refused(st.error());
    if (Status st = platform::RenameReplace(target, aside); !st) return refused(st.error());
    replaced = true;
  } else if (!platform::IsNotExist(info.error())) {
    return refused(info.error());
  }
  if (Status st = platform::RenameReplace(staging, target); !st) {
    if (replaced) (void)platform::RenameReplace(aside, target);
    return Fail(st.error());
  }
  // The new version is in place; an old folder that resists deletion now is
  // removed by the next start's clean-up.
  if (replaced) (void)platform::RemoveAll(aside);
  return Ok();
}

// Creates or truncates `path` with `data` and flushes it to stable storage
// before closing.
Status writeFileSync(const std::string& path, std::string_view data, int perm) {
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kCreateTruncate, perm);
  if (!f) return Fail(f.error());
  Status st = f->WriteAll(data);
  if (st) st = f->Sync();
  if (!st) {
    (void)f->Close();
    return st;
  }
  return f->Close();
}

}  // namespace

Result<std::string> InstallVersion(const Client& client, const Context& ctx, const std::string& versionsFolder,
                                   const Release* release, std::string_view platform, InstallReuse* reuse) {
  const KeySet& keys = client.keys();
  Result<Manifest> m = Reverify(release, keys);
  if (!m) return Fail(m.error());
  Result<const std::vector<File>*> files = platformOf(*m, platform);
  if (!files) return Fail(files.error());
  if (Status st = platform::MkdirAll(versionsFolder, kFolderPerm); !st) return Fail(st.error());

  const std::string staging = platform::JoinPath(versionsFolder, kStagingPrefix + m->Version);
  const std::string target = platform::JoinPath(versionsFolder, m->Version);
  if (Status st = platform::RemoveAll(staging); !st) return Fail(st.error());
  // A full disk is told in words before the first byte, rather than as a
  // write error half-way through.
  const int64_t need = StagingNeed(**files);
  const auto freeSpace = [&]() -> std::optional<int64_t> {
    Result<int64_t> n = client.FreeSpace ? client.FreeSpace(versionsFolder) : platform::FreeSpace(versionsFolder);
    if (!n) return std::nullopt;
    return *n;
  };
  if (Status st = CheckSpace(versionsFolder, m->Version, need, freeSpace()); !st) return Fail(st.error());
  if (Status st = platform::MkdirAll(staging, kFolderPerm); !st) return Fail(st.error());
  // Until the staging folder is moved into place, every way out removes it.
  platform::RemoveOnExit guard(staging);
  // A write the disk still refused is told in the same words; the free
  // space is read while the staging still holds what it wrote.
  const auto failed = [&](const Error& e) {
    if (!platform::IsDiskFull(e)) return Fail(e);
    return Fail(NoSpaceError(versionsFolder, m->Version, need, freeSpace(), e));
  };

  const std::vector<InstalledSource> sources =
      reuse != nullptr ? installedSources(versionsFolder, reuse->Installed, platform, keys, **files)
                       : std::vector<InstalledSource>{};
  std::vector<ReusedFile> taken;
  if (Status st = downloadFiles(client, ctx, **files, staging, sources, &taken); !st) return failed(st.error());
  if (Status st = writeFileSync(platform::JoinPath(staging, kReleaseFileName), release->Raw, kReleaseFilePerm); !st) {
    return failed(st.error());
  }
  const auto verifyStart = std::chrono::steady_clock::now();
  if (Result<Manifest> v = VerifyInstalledWithKeys(staging, platform, keys); !v) return Fail(v.error());
  const Duration verification = std::chrono::steady_clock::now() - verifyStart;

  if (Status st = ReplaceFolder(staging, target, versionsFolder, m->Version); !st) return Fail(st.error());
  guard.Keep();
  if (reuse != nullptr) {
    reuse->Taken = std::move(taken);
    reuse->Verification = verification;
  }
  return target;
}

}  // namespace kelvo::update
