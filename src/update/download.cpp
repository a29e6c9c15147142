#include "update/download.h"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/remove_on_exit.h"
#include "update/crypto.h"
#include "update/download_stream.h"
#include "update/errors.h"
#include "update/gunzip.h"
#include "update/install.h"

namespace kelvo::update {
namespace {

constexpr int kDownloadPerm = 0700;
constexpr size_t kWriteSlice = 1 << 20;

struct Content {
  int64_t size = 0;
  std::string sha256;
};

// Reads the assembled file back as it grows, hashing it ("identity") or
// decompressing it into `out` ("gzip"), while the parts are still being
// fetched; so the work on the file overlaps the download of its next parts
// instead of following it.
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
    Result<int64_t> n = out_ != nullptr ? gunzipLimited(out_, &h, source, file_.Size)
                                        : hashStream(source, std::numeric_limits<int64_t>::max(), &h);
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

// Appends every part to `target`, each one checked before it is written,
// and hands it to the follower.
Status WriteParts(const Client& client, const Context& ctx, const File& file, platform::File* target,
                  const std::function<void(int64_t)>& progress, Follower* follower) {
  for (const Part& part : file.Parts) {
    if (follower->failed()) return Ok();
    Result<std::string> data = fetchPart(client, ctx, part);
    if (!data) return Fail(data.error());
    // In pieces: one write of a whole part makes Linux throttle the writer
    // far more than the same bytes written a megabyte at a time.
    const std::string_view bytes = *data;
    for (size_t off = 0; off < bytes.size(); off += kWriteSlice) {
      if (Status st = target->WriteAll(bytes.substr(off, kWriteSlice)); !st) return st;
    }
    follower->Appended(part.Size);
    if (progress) progress(part.Size);
  }
  return Ok();
}

}  // namespace

Result<std::string> fetchPartOnce(const Client& client, const Context& ctx, const Part& part) {
  auto [pctx, cancel] = Context::WithTimeout(ctx, client.partTimeout(part.Size));
  const CancelOnExit end(cancel);
  // Hashed as it arrives, so the digest is ready when the body ends instead
  // of taking another pass over the whole part after it.
  Sha256 digest;
  Result<std::string> body = client.get(pctx, client.BaseURL + "/" + part.Path, part.Size, {},
                                        [&digest](std::string_view piece) { digest.Update(piece); });
  if (!body) return Fail(body.error());
  if (static_cast<int64_t>(body->size()) != part.Size) {
    return Fail(invalidf("tamanho %d, esperado %d", body->size(), part.Size));
  }
  if (HexLower(digest.Finish()) != part.SHA256) return Fail(invalidf("sha256 não confere"));
  return body;
}

Result<std::string> fetchPart(const Client& client, const Context& ctx, const Part& part,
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
    Result<std::string> data = fetchPartOnce(client, ctx, part);
    if (data) return data;
    last = data.error();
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
  // one always goes. Both outlive `out`, so they are closed when removed.
  platform::RemoveOnExit tmp;
  std::string dest;
  platform::RemoveOnExit gz;
  platform::File out;
};

// Assembles the file and checks its final size and digest.
Result<std::unique_ptr<Checked>> assembleFile(const Client& client, const Context& ctx, const std::string& folder,
                                              const std::function<void(int64_t)>& progress, const File& file) {
  const std::string finalPath = platform::JoinPath(folder, file.Name);
  auto checked = std::make_unique<Checked>(finalPath + ".tmp", finalPath, finalPath + ".gz.tmp");
  const bool gzip = file.Encoding == "gzip";
  const std::string joined = gzip ? checked->gz.path() : checked->tmp.path();

  Result<platform::File> target = platform::File::Open(joined, platform::OpenMode::kCreateTruncate, kDownloadPerm);
  if (!target) return Fail(target.error());
  Result<platform::File> reader = platform::File::Open(joined, platform::OpenMode::kRead);
  if (!reader) return Fail(reader.error());
  platform::File inflated;
  if (gzip) {
    Result<platform::File> out =
        platform::File::Open(checked->tmp.path(), platform::OpenMode::kCreateTruncate, kDownloadPerm);
    if (!out) return Fail(out.error());
    inflated = std::move(*out);
  }

  Follower follower(file, &*reader, gzip ? &inflated : nullptr);
  follower.Start();
  const Status written = WriteParts(client, ctx, file, &*target, progress, &follower);
  const Result<Content> content = follower.Stop(written.has_value() && !follower.failed());
  if (!written) return Fail(written.error());
  if (!content) return Fail(content.error());
  if (content->size != file.Size) {
    return Fail(invalidf("arquivo final com %d bytes, esperado %d", content->size, file.Size));
  }
  if (content->sha256 != file.SHA256) return Fail(invalidf("sha256 do arquivo final não confere"));
  (void)reader->Close();
  checked->out = gzip ? std::move(inflated) : std::move(*target);
  return checked;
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

Status downloadFile(const Client& client, const Context& ctx, const std::string& folder,
                    const std::function<void(int64_t)>& progress, const File& file) {
  Result<std::unique_ptr<Checked>> checked = assembleFile(client, ctx, folder, progress, file);
  if (!checked) return Fail(checked.error());
  return placeFile(**checked);
}

Status Client::DownloadFiles(const Context& ctx, const Manifest& manifest, std::string_view platform,
                             const std::string& folder) const {
  Result<const std::vector<File>*> files = platformOf(manifest, platform);
  if (!files) return Fail(files.error());
  int64_t total = 0;
  for (const File& f : **files) {
    for (const Part& p : f.Parts) total += p.Size;
  }
  int64_t done = 0;
  const auto report = [&](int64_t n) {
    done += n;
    if (Progress) Progress(done, total);
  };
  Placing placing;
  for (const File& f : **files) {
    Result<std::unique_ptr<Checked>> checked = assembleFile(*this, ctx, folder, report, f);
    // The earlier file's failure comes first, as it happened first.
    if (Status st = placing.Wait(); !st) return st;
    if (!checked) return Fail(Errorf("%s: %w", f.Name, checked.error()));
    placing.Start(std::move(*checked), f.Name);
  }
  return placing.Wait();
}

}  // namespace kelvo::update
