#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/open_nofollow.h"
#include "fs/path.h"
#include "release/envelope.h"
#include "release/errors.h"
#include "trust/crypto.h"
#include "trust/hash_stream.h"

namespace kelvo::update {
namespace {

// An entry that could not be opened as it is: a look at the entry itself
// tells a link or other irregular entry (an invalid update) from one that is
// missing and from an open refused for another reason, such as missing
// rights (returned as it came). The look only picks the message; nothing is
// read through it.
Error OpenFailure(const std::string& path, const std::string& name, const Error& openErr) {
  Result<platform::FileInfo> info = platform::Lstat(path);
  if (!info) return Errorf("%w: %s: %v", ErrInvalidUpdate, name, info.error());
  if (info->kind != platform::FileKind::kRegular) return invalidf("%s não é um arquivo comum", name);
  return openErr;
}

// Checks a file opened without following links, through that same handle:
// what is hashed is what was opened, and it stays so while the handle is
// held (see open_nofollow.h).
Result<platform::File> CheckOpened(Result<platform::File> f, const std::string& path, const File& file) {
  if (!f) return Fail(OpenFailure(path, file.Name, f.error()));
  Result<platform::FileInfo> info = platform::StatOpen(*f);
  if (!info) return Fail(info.error());
  if (info->kind != platform::FileKind::kRegular) return Fail(invalidf("%s não é um arquivo comum", file.Name));
  if (info->size != file.Size) {
    return Fail(invalidf("%s com %d bytes, esperado %d", file.Name, info->size, file.Size));
  }
  // One byte past the size, so a file that grew since the stat still fails.
  Sha256 h;
  if (Result<int64_t> n = hashStream(FileSource(&*f), file.Size + 1, &h); !n) return Fail(n.error());
  if (HexLower(h.Finish()) != file.SHA256) return Fail(invalidf("sha256 de %s não confere (arquivo alterado)", file.Name));
  return std::move(*f);
}

// Checks the files side by side, each on a thread of its own (the first on
// the caller's), since hashing is what a verification spends its time on;
// the first failure in manifest order is the answer, as if checked one by
// one.
Result<std::vector<platform::File>> VerifyFiles(const platform::File& folder, const std::vector<File>& files) {
  std::vector<Result<platform::File>> results(files.size());
  std::vector<std::thread> threads;
  const auto check = [&](size_t i) {
    const std::string path = platform::JoinPath(folder.path(), files[i].Name);
    results[i] = CheckOpened(platform::OpenNoFollowIn(folder, files[i].Name), path, files[i]);
  };
  for (size_t i = 1; i < files.size(); ++i) {
    try {
      threads.emplace_back(check, i);
    } catch (const std::system_error&) {
      check(i);  // no thread to be had: check it here instead
    }
  }
  if (!files.empty()) check(0);
  for (std::thread& t : threads) t.join();
  std::vector<platform::File> held;
  held.reserve(files.size());
  for (Result<platform::File>& r : results) {
    if (!r) return Fail(r.error());
    held.push_back(std::move(*r));
  }
  return held;
}

// release.json of the open folder, read as it is (never through a link) up
// to the limit.
Result<std::string> ReadRelease(const platform::File& folder) {
  const std::string path = platform::JoinPath(folder.path(), kReleaseFileName);
  Result<platform::File> f = platform::OpenNoFollowIn(folder, kReleaseFileName);
  if (!f) {
    Result<platform::FileInfo> info = platform::Lstat(path);
    if (info && info->kind != platform::FileKind::kRegular) return Fail(invalidf("%s não é um arquivo comum", kReleaseFileName));
    return Fail(f.error());
  }
  Result<platform::FileInfo> info = platform::StatOpen(*f);
  if (!info) return Fail(info.error());
  if (info->kind != platform::FileKind::kRegular) return Fail(invalidf("%s não é um arquivo comum", kReleaseFileName));
  std::string data;
  char buf[65536];
  while (static_cast<int64_t>(data.size()) <= kMaxChannelFileBytes) {
    Result<size_t> n = f->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  if (static_cast<int64_t>(data.size()) > kMaxChannelFileBytes) {
    return Fail(invalidf("%s maior que %d bytes", kReleaseFileName, kMaxChannelFileBytes));
  }
  return data;
}

}  // namespace

const platform::File* VerifiedFolder::Find(std::string_view name) const {
  for (const platform::File& f : files) {
    if (platform::BaseName(f.path()) == name) return &f;
  }
  return nullptr;
}

Result<platform::File> VerifyFileHeld(const std::string& path, const File& file) {
  return CheckOpened(platform::OpenNoFollow(path), path, file);
}

Status VerifyFile(const std::string& path, const File& file) {
  if (Result<platform::File> f = VerifyFileHeld(path, file); !f) return Fail(f.error());
  return Ok();
}

Result<VerifiedFolder> VerifyInstalledHeld(const std::string& folder, std::string_view platform, const KeySet& keys) {
  Result<platform::File> dir = platform::OpenFolderNoFollow(folder);
  if (!dir) {
    // A link in the version's place would send every check elsewhere.
    Result<platform::FileInfo> info = platform::Lstat(folder);
    if (info && info->kind != platform::FileKind::kDirectory) {
      return Fail(invalidf("%s não é uma pasta", platform::BaseName(folder)));
    }
    return Fail(dir.error());
  }
  Result<std::string> raw = ReadRelease(*dir);
  if (!raw) return Fail(raw.error());
  Result<Manifest> m = VerifyEnvelopeWithKeys(*raw, "", keys);
  if (!m) return Fail(m.error());
  Result<const std::vector<File>*> files = platformOf(*m, platform);
  if (!files) return Fail(files.error());
  Result<std::vector<platform::File>> held = VerifyFiles(*dir, **files);
  if (!held) return Fail(held.error());
  return VerifiedFolder{std::move(*m), std::move(*dir), std::move(*held)};
}

Result<Manifest> VerifyInstalledWithKeys(const std::string& folder, std::string_view platform, const KeySet& keys) {
  Result<VerifiedFolder> v = VerifyInstalledHeld(folder, platform, keys);
  if (!v) return Fail(v.error());
  return std::move(v->manifest);
}

const Error ErrOtherVersion = Error::New("a pasta guarda outra versão");

namespace {

Status CheckVersion(const Manifest& m, std::string_view version, std::string* found) {
  if (m.Version == version) return Ok();
  if (found != nullptr) *found = m.Version;
  return Fail(Error::Wrap(Sprintf("release.json é da versão %s, não %s", m.Version, version), {ErrOtherVersion}));
}

}  // namespace

Result<VerifiedFolder> VerifyVersionFolder(const std::string& folder, std::string_view version,
                                           std::string_view platform, const KeySet& keys, std::string* found) {
  Result<VerifiedFolder> v = VerifyInstalledHeld(folder, platform, keys);
  if (!v) return Fail(v.error());
  if (Status st = CheckVersion(v->manifest, version, found); !st) return Fail(st.error());
  return v;
}

Result<Manifest> ReadVersionRelease(const std::string& folder, std::string_view version, const KeySet& keys) {
  Result<std::string> raw = platform::ReadFileLimited(platform::JoinPath(folder, kReleaseFileName), kMaxChannelFileBytes);
  if (!raw) return Fail(raw.error());
  Result<Manifest> m = VerifyEnvelopeWithKeys(*raw, "", keys);
  if (!m) return Fail(m.error());
  if (Status st = CheckVersion(*m, version, nullptr); !st) return Fail(st.error());
  return m;
}

}  // namespace kelvo::update
