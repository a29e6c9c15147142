#include "fetch/reuse.h"

#include <algorithm>
#include <map>
#include <memory>

#include "base/format.h"
#include "folders/staging.h"
#include "folders/verify.h"
#include "fs/open_nofollow.h"
#include "fs/path.h"
#include "release/envelope.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

constexpr size_t kCopyBuffer = 1 << 20;

// A plain file of an installed version, opened for reading through its
// folder's handle: neither the folder nor the file may be a link, so a link
// planted in the data tree never redirects what the service reads.
class InstalledFile {
 public:
  static Result<InstalledFile> Open(const std::string& folder, const std::string& name) {
    Result<platform::File> dir = platform::OpenFolderNoFollow(folder);
    if (!dir) return Fail(dir.error());
    Result<platform::File> f = platform::OpenNoFollowIn(*dir, name);
    if (!f) return Fail(f.error());
    Result<platform::FileInfo> info = platform::StatOpen(*f);
    if (!info) return Fail(info.error());
    if (info->kind != platform::FileKind::kRegular) {
      return Fail(Errorf("%s não é um arquivo comum", platform::JoinPath(folder, name)));
    }
    return InstalledFile(std::move(*dir), std::move(*f), info->size);
  }

  int64_t Size() const { return size_; }

  // Reads up to n bytes at `offset`; 0 means the end of the file.
  Result<size_t> ReadAt(void* buf, size_t n, int64_t offset) {
    if (Status st = file_.Seek(offset); !st) return Fail(st.error());
    return file_.Read(buf, n);
  }

 private:
  InstalledFile(platform::File dir, platform::File file, int64_t size)
      : dir_(std::move(dir)), file_(std::move(file)), size_(size) {}

  platform::File dir_;  // keeps the folder in place while the file is read
  platform::File file_;
  int64_t size_;
};

bool PlainEntry(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         !name.starts_with(kStagingPrefix);
}

Result<std::string> ReadRelease(const std::string& folder) {
  Result<InstalledFile> r = InstalledFile::Open(folder, kReleaseFileName);
  if (!r) return Fail(r.error());
  std::string data;
  const auto buf = std::make_unique<char[]>(64 * 1024);
  while (static_cast<int64_t>(data.size()) <= kMaxChannelFileBytes) {
    Result<size_t> n = r->ReadAt(buf.get(), 64 * 1024, static_cast<int64_t>(data.size()));
    if (!n) return Fail(n.error());
    if (*n == 0) return data;
    data.append(buf.get(), *n);
  }
  return Fail(invalidf("%s maior que %d bytes", kReleaseFileName, kMaxChannelFileBytes));
}

// Copies `size` bytes at `offset` of `in` to the same offset of `out`,
// hashing them on the way; their SHA-256 in hex. An installed file that
// cannot be read, or is shorter, gives "" (no match): it is merely not
// copied from. Errors are the staging file's, which would fail a download
// just the same.
Result<std::string> CopyRange(InstalledFile& in, int64_t offset, int64_t size, platform::File* out) {
  if (Status st = out->Seek(offset); !st) return Fail(st.error());
  const auto buf = std::make_unique<char[]>(kCopyBuffer);
  Sha256 h;
  for (int64_t done = 0; done < size;) {
    const auto want = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(kCopyBuffer)));
    Result<size_t> n = in.ReadAt(buf.get(), want, offset + done);
    if (!n || *n == 0) return std::string();
    const std::string_view bytes(buf.get(), *n);
    h.Update(bytes);
    if (Status st = out->WriteAll(bytes); !st) return Fail(st.error());
    done += static_cast<int64_t>(*n);
  }
  return HexLower(h.Finish());
}

const File* Named(const InstalledSource& s, const std::string& name) {
  for (const File& f : s.Files) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

// True when `have` lists something of `want` worth copying: a file of the
// same size and digest, or an "identity" part of a same-named "identity"
// file at the same offset with the same size and digest.
bool Offers(const std::vector<File>& have, const std::vector<File>& want) {
  for (const File& w : want) {
    for (const File& h : have) {
      if (h.Size == w.Size && h.SHA256 == w.SHA256) return true;
      if (h.Name != w.Name || h.Encoding != "identity" || w.Encoding != "identity") continue;
      for (size_t i = 0; i < w.Parts.size() && i < h.Parts.size(); ++i) {
        if (w.Parts[i].Size != h.Parts[i].Size) break;
        if (w.Parts[i].SHA256 == h.Parts[i].SHA256) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<InstalledSource> installedSources(const std::string& versionsFolder, const std::vector<std::string>& names,
                                              std::string_view platform, const KeySet& keys,
                                              const std::vector<File>& wanted) {
  std::vector<InstalledSource> out;
  for (const std::string& name : names) {
    if (!PlainEntry(name)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const InstalledSource& s) { return s.Version == name; })) continue;
    const std::string folder = platform::JoinPath(versionsFolder, name);
    Result<std::string> raw = ReadRelease(folder);
    if (!raw) continue;
    Result<Manifest> m = VerifyEnvelopeWithKeys(*raw, "", keys);
    if (!m || m->Version != name) continue;
    Result<const std::vector<File>*> files = platformOf(*m, platform);
    if (!files || !Offers(**files, wanted)) continue;
    // The whole folder must still be what it was installed as: a version
    // with a file altered since is not copied from at all, not even where
    // its other bytes would still match.
    if (Result<Manifest> whole = VerifyInstalledWithKeys(folder, platform, keys); !whole || whole->Version != name) {
      continue;
    }
    out.push_back(InstalledSource{name, folder, **files});
  }
  return out;
}

Result<bool> copyWholeFile(const std::vector<InstalledSource>& sources, const File& file, platform::File* out,
                           std::string* from) {
  for (const InstalledSource& s : sources) {
    for (const File& f : s.Files) {
      if (f.Size != file.Size || f.SHA256 != file.SHA256) continue;
      Result<InstalledFile> in = InstalledFile::Open(s.Folder, f.Name);
      if (!in) continue;
      if (in->Size() != file.Size) continue;
      Result<std::string> digest = CopyRange(*in, 0, file.Size, out);
      if (!digest) return Fail(digest.error());
      if (*digest == file.SHA256) {
        *from = s.Version;
        return true;
      }
    }
  }
  return false;
}

Result<std::vector<ReusedFile>> copyMatchingParts(const std::vector<InstalledSource>& sources, const File& file,
                                                  platform::File* out, std::vector<bool>* local) {
  std::vector<ReusedFile> taken;
  local->assign(file.Parts.size(), false);
  if (file.Encoding != "identity") return taken;
  for (const InstalledSource& s : sources) {
    const File* old = Named(s, file.Name);
    if (old == nullptr || old->Encoding != "identity") continue;
    // The old manifest says where each of its parts lies; only a part it
    // lists at the same offset with the same digest is worth reading.
    std::map<int64_t, const Part*> oldAt;
    int64_t off = 0;
    for (const Part& p : old->Parts) {
      oldAt[off] = &p;
      off += p.Size;
    }
    Result<InstalledFile> in = InstalledFile::Open(s.Folder, old->Name);
    if (!in) continue;
    if (in->Size() != old->Size) continue;
    ReusedFile r{file.Name, s.Version, 0, 0, static_cast<int>(file.Parts.size())};
    off = 0;
    for (size_t i = 0; i < file.Parts.size(); off += file.Parts[i].Size, ++i) {
      const Part& p = file.Parts[i];
      auto it = oldAt.find(off);
      if ((*local)[i] || it == oldAt.end() || it->second->Size != p.Size || it->second->SHA256 != p.SHA256) continue;
      Result<std::string> digest = CopyRange(*in, off, p.Size, out);
      if (!digest) return Fail(digest.error());
      if (*digest != p.SHA256) continue;
      (*local)[i] = true;
      r.Bytes += p.Size;
      ++r.Parts;
    }
    if (r.Parts > 0) taken.push_back(std::move(r));
  }
  return taken;
}

std::string DescribeReused(const std::vector<ReusedFile>& taken) {
  std::string text;
  for (const ReusedFile& r : taken) {
    if (!text.empty()) text += ", ";
    text += r.Name;
    if (r.Parts > 0) text += Sprintf(" (%d de %d partes)", r.Parts, r.Of);
    text += " de " + r.From;
  }
  return text;
}

}  // namespace kelvo::update
