#include "fetch/download.h"

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "fetch/gunzip.h"
#include "fetch/part_sink.h"
#include "fetch/reuse.h"
#include "fs/file.h"
#include "fs/path.h"
#include "fs/remove_on_exit.h"
#include "release/errors.h"
#include "trust/crypto.h"
#include "trust/hash_stream.h"

namespace kelvo::update {
namespace {

constexpr int kDownloadPerm = 0700;

struct Content {
  int64_t size = 0;
  std::string sha256;
};

// Decompresses the joined parts of a "gzip" file into `out` as they grow,
// hashing the result, while the parts are still being fetched; so the work
// on the file overlaps the download of its next parts instead of following
// it. It reads only bytes of parts that matched their digest.
class Follower {
 public:
  Follower(const File& file, platform::File* reader, platform::File* out) : file_(file), reader_(reader), out_(out) {}
  ~Follower() { (void)Stop(false); }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  void Start() {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the work is done in Stop, after the download.
    }
  }
  void Appended(int64_t n) { growing_.Appended(n); }
  // True once the content is known to be bad; the remaining parts are not
  // worth fetching.
  bool failed() const { return failed_; }
  // Ends the input (completely or not) and waits for the result.
  Result<Content> Stop(bool complete) {
    growing_.Close(complete);
    if (thread_.joinable()) {
      thread_.join();
    } else if (complete && !ran_) {
      Run();
    }
    return result_;
  }

 private:
  void Run() {
    ran_ = true;
    const ByteSource source = growing_.Source(reader_);
    Sha256 h;
    Result<int64_t> n = gunzipLimited(out_, &h, source, file_.Size);
    if (n) {
      result_ = Content{*n, HexLower(h.Finish())};
    } else {
      result_ = Fail(n.error());
      failed_ = true;
    }
  }

  const File& file_;
  platform::File* reader_;
  platform::File* out_;
  GrowingFile growing_;
  std::thread thread_;
  std::atomic<bool> failed_{false};
  bool ran_ = false;
  Result<Content> result_ = Fail(Error::New("sem resultado"));
};

// Writes every part not already in place (`local`) to its offset in the
// file through `sink`, each checked by its digest, and hands the file's
// growth to the follower, if any.
Status WriteParts(const Client& client, const Context& ctx, const File& file, PartSink* sink,
                  const std::vector<bool>& local, const std::function<void(int64_t)>& progress,
                  Follower* follower) {
  int64_t offset = 0;
  for (size_t i = 0; i < file.Parts.size(); ++i) {
    const Part& part = file.Parts[i];
    if (follower != nullptr && follower->failed()) return Ok();
    if (i >= local.size() || !local[i]) {
      if (Status st = fetchPart(client, ctx, part, sink, offset); !st) return st;
      if (progress) progress(part.Size);
    }
    if (follower != nullptr) follower->Appended(part.Size);
    offset += part.Size;
  }
  return Ok();
}

}  // namespace

Status fetchPartOnce(const Client& client, const Context& ctx, const Part& part, PartSink* sink, int64_t offset) {
  auto [pctx, cancel] = Context::WithTimeout(ctx, client.partTimeout(part.Size));
  const CancelOnExit end(cancel);
  sink->Begin(offset, part.Size);
  Result<int64_t> n = client.getStream(pctx, client.BaseURL + "/" + part.Path, part.Size, {},
                                       [sink](std::string_view piece) { sink->Piece(piece); });
  Result<std::string> digest = sink->End();
  if (!n) return Fail(n.error());
  if (!digest) return Fail(digest.error());
  if (*n != part.Size) return Fail(invalidf("tamanho %d, esperado %d", *n, part.Size));
  if (*digest != part.SHA256) return Fail(invalidf("sha256 não confere"));
  return Ok();
}

Status fetchPart(const Client& client, const Context& ctx, const Part& part, PartSink* sink, int64_t offset,
                 const RetryWaitFunc& wait) {
  const int attempts = client.Attempts < 1 ? 1 : client.Attempts;
  std::optional<Error> last;
  for (int k = 0; k < attempts; ++k) {
    if (k > 0) {
      const Duration d = client.RetryWait * k;
      const bool ended = wait ? wait(ctx, d) : ctx.WaitFor(d);
      if (ended) {
        const Error ctxErr = ctx.Err().value_or(ErrCanceled);
        return Fail(Errorf("%w\n%w", *last, ctxErr));
      }
    }
    // A failed attempt leaves unchecked bytes in the part's place; the next
    // attempt writes over them, and a file that never gets its part whole
    // is removed.
    Status st = fetchPartOnce(client, ctx, part, sink, offset);
    if (st) return st;
    last = st.error();
    if (ctx.Done()) break;
  }
  return Fail(Errorf("parte %s: %w", part.Path, *last));
}

namespace {

// A file whose content passed its checks, waiting to be flushed, closed and
// renamed into place; its temporary files go if that never happens.
struct Checked {
  Checked(std::string tmpPath, std::string destPath, std::string gzPath)
      : tmp(std::move(tmpPath)), dest(std::move(destPath)), gz(std::move(gzPath)) {}
  // The assembled file stays only once renamed into place; the compressed
  // one always goes, at the latest with this record. Both outlive `out`, so
  // they are closed when removed.
  platform::RemoveOnExit tmp;
  std::string dest;
  platform::RemoveOnExit gz;
  platform::File out;
};

// A file on its way into the folder: its temporary files, and what was
// copied from installed versions instead of downloaded.
struct Staged {
  const File* file = nullptr;
  std::unique_ptr<Checked> checked;
  std::vector<bool> local;  // "identity" parts already in place
  bool whole = false;       // the whole file is in place
};

// Prepares a file and copies into it what installed versions have of it.
Result<Staged> stageFile(const std::string& folder, const File& file, const std::vector<InstalledSource>& sources,
                         std::vector<ReusedFile>* taken) {
  const std::string finalPath = platform::JoinPath(folder, file.Name);
  Staged s;
  s.file = &file;
  s.checked = std::make_unique<Checked>(finalPath + ".tmp", finalPath, finalPath + ".gz.tmp");
  if (sources.empty()) return s;
  Result<platform::File> out = platform::File::Open(s.checked->tmp.path(), platform::OpenMode::kCreateTruncate,
                                                    kDownloadPerm);
  if (!out) return Fail(out.error());
  std::string from;
  Result<bool> whole = copyWholeFile(sources, file, &*out, &from);
  if (!whole) return Fail(whole.error());
  if (*whole) {
    s.whole = true;
    int64_t parts = 0;
    for (const Part& p : file.Parts) parts += p.Size;
    taken->push_back(ReusedFile{file.Name, from, parts, 0, static_cast<int>(file.Parts.size())});
  } else {
    Result<std::vector<ReusedFile>> parts = copyMatchingParts(sources, file, &*out, &s.local);
    if (!parts) return Fail(parts.error());
    taken->insert(taken->end(), parts->begin(), parts->end());
  }
  s.checked->out = std::move(*out);
  return s;
}

// Downloads what is not in place yet. A "gzip" file is decompressed and
// checked by its final size and digest; an "identity" file is its parts,
// each checked already, and is checked whole by the verification of the
// folder, so it is not read back here.
Status assembleFile(const Client& client, const Context& ctx, const std::function<void(int64_t)>& progress,
                    Staged& s) {
  if (s.whole) return Ok();
  const File& file = *s.file;
  Checked& checked = *s.checked;
  if (file.Encoding != "gzip") {
    if (!checked.out.is_open()) {
      Result<platform::File> out =
          platform::File::Open(checked.tmp.path(), platform::OpenMode::kCreateTruncate, kDownloadPerm);
      if (!out) return Fail(out.error());
      checked.out = std::move(*out);
    }
    PartSink sink(&checked.out);
    return WriteParts(client, ctx, file, &sink, s.local, progress, nullptr);
  }

  Result<platform::File> target =
      platform::File::Open(checked.gz.path(), platform::OpenMode::kCreateTruncate, kDownloadPerm);
  if (!target) return Fail(target.error());
  Result<platform::File> reader = platform::File::Open(checked.gz.path(), platform::OpenMode::kRead);
  if (!reader) return Fail(reader.error());
  Result<platform::File> inflated =
      platform::File::Open(checked.tmp.path(), platform::OpenMode::kCreateTruncate, kDownloadPerm);
  if (!inflated) return Fail(inflated.error());

  Follower follower(file, &*reader, &*inflated);
  follower.Start();
  Status written;
  {
    PartSink sink(&*target);
    written = WriteParts(client, ctx, file, &sink, {}, progress, &follower);
  }
  const Result<Content> content = follower.Stop(written.has_value() && !follower.failed());
  if (!written) return Fail(written.error());
  if (!content) return Fail(content.error());
  if (content->size != file.Size) {
    return Fail(invalidf("arquivo final com %d bytes, esperado %d", content->size, file.Size));
  }
  if (content->sha256 != file.SHA256) return Fail(invalidf("sha256 do arquivo final não confere"));
  // The compressed bytes go as soon as the content is checked, not when the
  // file is placed, which ends only after the next file has downloaded: so
  // the staging never holds the compressed copies of two files at once, as
  // the space weighed before the download assumes.
  (void)reader->Close();
  (void)target->Close();
  checked.gz.RemoveNow();
  checked.out = std::move(*inflated);
  return Ok();
}

// Flushes the checked file to stable storage and renames it into place.
Status placeFile(Checked& checked) {
  if (Status st = checked.out.Sync(); !st) return st;
  if (Status st = checked.out.Close(); !st) return st;
  if (Status st = platform::RenameReplace(checked.tmp.path(), checked.dest); !st) return st;
  checked.tmp.Keep();
  return Ok();
}

// Places one checked file on a thread of its own, so that waiting for the
// disk overlaps the download of the next file.
class Placing {
 public:
  ~Placing() { (void)Wait(); }
  void Start(std::unique_ptr<Checked> checked, std::string name) {
    checked_ = std::move(checked);
    name_ = std::move(name);
    try {
      thread_ = std::thread([this] { status_ = placeFile(*checked_); });
    } catch (const std::system_error&) {
      status_ = placeFile(*checked_);  // no thread to be had: place it now
    }
  }
  // The outcome of the file started last (Ok when none), with its name.
  Status Wait() {
    if (thread_.joinable()) thread_.join();
    Status st = std::move(status_);
    status_ = Ok();
    checked_.reset();
    if (!st) return Fail(Errorf("%s: %w", name_, st.error()));
    return Ok();
  }

 private:
  std::unique_ptr<Checked> checked_;
  std::string name_;
  std::thread thread_;
  Status status_ = Ok();
};

}  // namespace

Status downloadFiles(const Client& client, const Context& ctx, const std::vector<File>& files,
                     const std::string& folder, const std::vector<InstalledSource>& sources,
                     std::vector<ReusedFile>* taken) {
  // Whatever installed versions have goes into place first, so the progress
  // total counts only what is downloaded.
  std::vector<Staged> staged;
  std::vector<ReusedFile> copied;
  for (const File& f : files) {
    Result<Staged> s = stageFile(folder, f, sources, &copied);
    if (!s) return Fail(Errorf("%s: %w", f.Name, s.error()));
    staged.push_back(std::move(*s));
  }
  int64_t total = 0;
  for (const Staged& s : staged) {
    for (size_t i = 0; i < s.file->Parts.size() && !s.whole; ++i) {
      if (i >= s.local.size() || !s.local[i]) total += s.file->Parts[i].Size;
    }
  }
  int64_t done = 0;
  const auto report = [&](int64_t n) {
    done += n;
    if (client.Progress) client.Progress(done, total);
  };
  Placing placing;
  for (Staged& s : staged) {
    const Status st = assembleFile(client, ctx, report, s);
    // The earlier file's failure comes first, as it happened first.
    if (Status placed = placing.Wait(); !placed) return placed;
    if (!st) return Fail(Errorf("%s: %w", s.file->Name, st.error()));
    placing.Start(std::move(s.checked), s.file->Name);
  }
  if (Status st = placing.Wait(); !st) return st;
  if (taken != nullptr) *taken = std::move(copied);
  return Ok();
}

Status DownloadFiles(const Client& client, const Context& ctx, const Manifest& manifest, std::string_view platform,
                     const std::string& folder) {
  Result<const std::vector<File>*> files = platformOf(manifest, platform);
  if (!files) return Fail(files.error());
  return downloadFiles(client, ctx, **files, folder, {}, nullptr);
}

}  // namespace kelvo::update
