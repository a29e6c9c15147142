#include "update/download.h"

#include <limits>
#include <optional>

#include "base/format.h"
#include "platform/file.h"
#include "platform/path.h"
#include "update/crypto.h"
#include "update/errors.h"
#include "update/gunzip.h"
#include "update/install.h"

namespace kelvo::update {
namespace {

constexpr int kDownloadPerm = 0600;

// Ends a derived context when the attempt is over.
struct CancelOnExit {
  Context::CancelFunc cancel;
  ~CancelOnExit() { cancel(); }
};

// The temporary files of one file: the compressed one always goes, the
// assembled one unless it was renamed into place.
class TempFiles {
 public:
  TempFiles(std::string tmp, std::string gz) : tmp_(std::move(tmp)), gz_(std::move(gz)) {}
  ~TempFiles() {
    (void)platform::RemoveFile(gz_);
    if (!done_) (void)platform::RemoveFile(tmp_);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  void Done() { done_ = true; }

 private:
  std::string tmp_, gz_;
  bool done_ = false;
};

// Appends every part to `target`, each one checked before it is written.
Status WriteParts(const Client& client, const Context& ctx, const File& file, platform::File* target,
                  const std::function<void(int64_t)>& progress) {
  for (const Part& part : file.Parts) {
    Result<std::string> data = fetchPart(client, ctx, part);
    if (!data) return Fail(data.error());
    if (Status st = target->WriteAll(*data); !st) return st;
    if (progress) progress(part.Size);
  }
  return Ok();
}

struct Content {
  int64_t size = 0;
  std::string sha256;
};

// Reads the assembled parts back from disk, as they will be run.
Result<Content> ReadBack(const std::string& tmp) {
  Result<platform::File> f = platform::File::Open(tmp, platform::OpenMode::kRead);
  if (!f) return Fail(f.error());
  Sha256 h;
  Result<int64_t> n = hashFile(&*f, std::numeric_limits<int64_t>::max(), &h);
  if (!n) return Fail(n.error());
  return Content{*n, HexLower(h.Finish())};
}

Result<Content> Decompress(const std::string& gz, platform::File* out, int64_t limit) {
  Result<platform::File> src = platform::File::Open(gz, platform::OpenMode::kRead);
  if (!src) return Fail(src.error());
  Sha256 h;
  Result<int64_t> n = gunzipLimited(out, &h, &*src, limit);
  if (!n) return Fail(n.error());
  return Content{*n, HexLower(h.Finish())};
}

}  // namespace

Result<std::string> fetchPartOnce(const Client& client, const Context& ctx, const Part& part) {
  auto [pctx, cancel] = Context::WithTimeout(ctx, client.partTimeout(part.Size));
  CancelOnExit end{cancel};
  Result<std::string> body = client.get(pctx, client.BaseURL + "/" + part.Path, part.Size, {});
  if (!body) return Fail(body.error());
  if (static_cast<int64_t>(body->size()) != part.Size) {
    return Fail(invalidf("tamanho %d, esperado %d", body->size(), part.Size));
  }
  if (HexLower(Sha256::Sum(*body)) != part.SHA256) return Fail(invalidf("sha256 não confere"));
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

Status downloadFile(const Client& client, const Context& ctx, const std::string& folder,
                    const std::function<void(int64_t)>& progress, const File& file) {
  const std::string finalPath = platform::JoinPath(folder, file.Name);
  const std::string tmp = finalPath + ".tmp";
  const std::string gz = finalPath + ".gz.tmp";
  TempFiles temps(tmp, gz);
  const bool gzip = file.Encoding == "gzip";

  Result<platform::File> target = platform::File::Open(gzip ? gz : tmp, platform::OpenMode::kCreateTruncate, kDownloadPerm);
  if (!target) return Fail(target.error());
  if (Status st = WriteParts(client, ctx, file, &*target, progress); !st) return st;

  platform::File out;
  Result<Content> content;
  if (gzip) {
    if (Status st = target->Close(); !st) return st;
    Result<platform::File> dest = platform::File::Open(tmp, platform::OpenMode::kCreateTruncate, kDownloadPerm);
    if (!dest) return Fail(dest.error());
    out = std::move(*dest);
    content = Decompress(gz, &out, file.Size);
  } else {
    out = std::move(*target);
    content = ReadBack(tmp);
  }
  if (!content) return Fail(content.error());
  if (content->size != file.Size) {
    return Fail(invalidf("arquivo final com %d bytes, esperado %d", content->size, file.Size));
  }
  if (content->sha256 != file.SHA256) return Fail(invalidf("sha256 do arquivo final não confere"));

  if (Status st = out.Sync(); !st) return st;
  if (Status st = out.Close(); !st) return st;
  if (Status st = platform::RenameReplace(tmp, finalPath); !st) return st;
  temps.Done();
  return Ok();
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
  for (const File& f : **files) {
    if (Status st = downloadFile(*this, ctx, folder, report, f); !st) return Fail(Errorf("%s: %w", f.Name, st.error()));
  }
  return Ok();
}

}  // namespace kelvo::update
