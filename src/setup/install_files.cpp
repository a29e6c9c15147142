/*
 * Puts an executable in place in two phases, so that the file in use is replaced by a rename and
 * not by a long write. Staging copies the source to a ".new" file beside its destination and
 * compares SHA-256 sums; it yields the staged and final paths. The caller then passes that pair to
 * the commit, which retries the rename until a time limit, or discards the staged file. An empty
 * staged path means the source already is the destination, and both commit and discard then do
 * nothing.
 */
#include "setup/install_files.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <thread>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "process/process.h"
#include "setup/install.h"
#include "trust/crypto.h"
#include "trust/hash_stream.h"

namespace kelvo::svc {
namespace {

// Windows compares paths without regard to case; ASCII folding is what the
// file system does for the names an installation meets.
std::string FoldCase(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // UTF-8 byte such as 0xC3 becomes where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// No limit: the whole file, whatever its size.
constexpr int64_t kWholeFile = std::numeric_limits<int64_t>::max();

}  // namespace

Result<std::string> currentExecutable() { return platform::CurrentExecutable(); }

// Compares the cleaned, case-folded text and never opens either file, so two different spellings
// that reach one file through a link count as different.
bool samePath(std::string_view a, std::string_view b) {
  return FoldCase(platform::CleanPath(a)) == FoldCase(platform::CleanPath(b));
}

Result<std::string> fileSHA256(const std::string& path) {
  auto f = platform::File::Open(path, platform::OpenMode::kRead);
  if (!f) return Fail(f.error());
  update::Sha256 hash;
  if (auto n = update::hashStream(update::FileSource(&*f), kWholeFile, &hash); !n) return Fail(n.error());
  return update::HexLower(hash.Finish());
}

Status copyVerified(const std::string& source, const std::string& dest, int mode) {
  return copyVerifiedWith(source, dest, mode, fileSHA256);
}

Status copyVerifiedWith(const std::string& source, const std::string& dest, int mode,
                               const std::function<Result<std::string>(const std::string&)>& readBack) {
  auto in = platform::File::Open(source, platform::OpenMode::kRead);
  if (!in) return Fail(in.error());
  return copyVerifiedFrom(*in, dest, mode, readBack);
}

// The wanted sum comes from the bytes as they pass from source to dest, so source is read once and
// may be a handle with no path to reopen. An old dest is removed first because the exclusive
// create fails on an existing name. On an error dest can remain; stageFileFrom removes it.
Status copyVerifiedFrom(platform::File& source, const std::string& dest, int mode,
                               const std::function<Result<std::string>(const std::string&)>& readBack) {
  (void)platform::RemoveFile(dest);
  auto out = platform::File::Open(dest, platform::OpenMode::kCreateExclusive, mode);
  if (!out) return Fail(out.error());
  update::Sha256 hash;
  if (auto n = update::CopyHashed(&source, &*out, kWholeFile, &hash); !n) {
    return Fail(n.error());
  }
  // Synced and closed before readBack opens dest by its path, so a late write error is reported
  // here and not as a differing sum.
  if (auto s = out->Sync(); !s) return s;
  if (auto c = out->Close(); !c) return c;
  const std::string want = update::HexLower(hash.Finish());
  auto got = readBack(dest);
  if (!got) return Fail(got.error());
  if (*got != want) return Fail(Error::New("cópia corrompida (sha256 diferente)"));
  return Ok();
}

Result<std::pair<std::string, std::string>> stageFile(const std::string& source, const std::string& folder,
                                                      const std::string& name, int mode) {
  const SourceOpener open = [&source] { return platform::File::Open(source, platform::OpenMode::kRead); };
  return stageFileFrom(source, open, folder, name, mode);
}

Result<std::pair<std::string, std::string>> stageFileFrom(const std::string& source, const SourceOpener& open,
                                                          const std::string& folder, const std::string& name,
                                                          int mode) {
  const std::string final = platform::JoinPath(folder, name);
  // Copying a file onto itself would delete it first, since copyVerifiedFrom begins by removing
  // its destination.
  if (samePath(source, final)) return std::pair<std::string, std::string>{"", final};
  if (auto m = platform::MkdirAll(folder, 0755); !m) return Fail(m.error());
  // Staying in the destination's folder keeps the later rename within one volume.
  const std::string staged = final + ".new";
  Status c = Ok();
  if (auto in = open(); !in) {
    c = Fail(in.error());
  } else {
    c = copyVerifiedFrom(*in, staged, mode, fileSHA256);
  }
  if (!c) {
    (void)platform::RemoveFile(staged);
    return Fail(Errorf("falha ao copiar %s para %s: %w", platform::BaseName(source), folder, c.error()));
  }
  return std::pair<std::string, std::string>{staged, final};
}

Status commitFile(const std::string& staged, const std::string& final, Duration limit, const Hooks& hooks) {
  if (staged.empty()) return Ok();
  const auto now = hooks.Now ? hooks.Now : [] { return std::chrono::steady_clock::now(); };
  const auto sleep = hooks.Sleep ? hooks.Sleep : [](Duration d) { std::this_thread::sleep_for(d); };
  const auto rename = hooks.Rename ? hooks.Rename : [](const std::string& from, const std::string& to) {
    return platform::RenameReplace(from, to);
  };
  const auto deadline = now() + limit;
  Duration wait = std::chrono::milliseconds(50);
  for (;;) {
    auto r = rename(staged, final);
    if (r) return Ok();
    // Checked after a failed attempt, so even a zero limit gets one try. Waits run 50, 100, then
    // 200 ms: with a 100 ms limit and instant renames, tries fall at 0, 50 and 150 ms, and the
    // third failure is returned.
    if (now() > deadline) return Fail(Errorf("falha ao substituir %s (lançador em execução?): %w", final, r.error()));
    sleep(wait);
    wait = std::min<Duration>(wait * 2, std::chrono::milliseconds(200));
  }
}

void discardStaged(const std::string& staged) {
  if (!staged.empty()) (void)platform::RemoveFile(staged);
}

void removeLegacyBinaries(const std::string& folder, const std::vector<std::string>& names, const OutputFn& out,
                          const std::string& versions) {
  for (const std::string& name : names) {
    const std::string path = platform::JoinPath(folder, name);
    // The ".new" name covers a staged copy left by an interrupted installation.
    for (const std::string& p : {path, path + ".new"}) {
      auto r = platform::RemoveFile(p);
      if (r) {
        if (out) out(Sprintf("Removido o executável antigo %s (as versões ficam agora em %s).\n", p, versions));
      } else if (!platform::IsNotExist(r.error())) {
        if (out) out(Sprintf("Aviso: não foi possível remover %s (%v).\n", p, r.error()));
      }
    }
  }
}

}  // namespace kelvo::svc
