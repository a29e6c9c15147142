/*
 * Streams a source file, optionally through gzip, into numbered parts named by their digest.
 * StreamSource hashes the original bytes, then passes each chunk to GzipStream or straight to the
 * PartWriter, which buffers up to one part and flushes it when full. The ends must be closed in
 * order: the compressor first, then the writer.
 */
#include "part_writer.h"

#include <zlib.h>

#include <algorithm>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"

namespace kelvo::release {
namespace {

// Size of both the read buffer and the compressor's output buffer, 1 MiB.
constexpr size_t kChunk = 1 << 20;

// Compresses everything handed to it as one gzip stream into the sink.
class GzipStream {
 public:
  explicit GzipStream(PartWriter* sink) : sink_(sink) {}
  ~GzipStream() {
    if (ready_) deflateEnd(&zs_);
  }
  // A copy would share zlib's internal state and release it twice.
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  Status Init(int level) {
    // 15 is the largest window, 32 KiB, and adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&zs_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail(Error::New("gzip: não deu para iniciar o compressor"));
    }
    ready_ = true;
    return Ok();
  }
  Status Write(std::string_view data) { return Pump(data, Z_NO_FLUSH); }
  Status Finish() { return Pump({}, Z_FINISH); }

 private:
  // The input must stay valid until this returns. The const_cast only suits zlib's field type;
  // deflate reads the input without changing it.
  Status Pump(std::string_view data, int flush) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    std::string out(kChunk, '\0');
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out.data());
      zs_.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return Fail(Error::New("gzip: erro do compressor"));
      const size_t produced = out.size() - zs_.avail_out;
      if (Status st = sink_->Write(std::string_view(out.data(), produced)); !st) return st;
      // A full output buffer may mean more is pending, so the loop runs again; with room left, all
      // input was taken. Finishing instead goes on until zlib reports the stream's end.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0) return Ok();
    }
  }

  PartWriter* sink_;
  z_stream zs_{};
  bool ready_ = false;
};

}  // namespace

PartWriter::PartWriter(SiteWriter* site, std::string dir, std::string name, int64_t partSize)
    : site_(site), dir_(std::move(dir)), name_(std::move(name)), partSize_(partSize) {}

// Needs a part size of at least 1, or no byte would ever be consumed. With size 10 and writes of 7
// and 8 bytes, the second adds 3, flushes a part and leaves 5 for Finish.
Status PartWriter::Write(std::string_view data) {
  while (!data.empty()) {
    const size_t room = static_cast<size_t>(partSize_) - buf_.size();
    const size_t n = std::min(room, data.size());
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (buf_.size() == static_cast<size_t>(partSize_)) {
      if (Status st = Flush(); !st) return st;
    }
  }
  return Ok();
}

Status PartWriter::Finish() {
  // Input that ends exactly on a part boundary leaves nothing here, so no empty part is written.
  if (buf_.empty()) return Ok();
  return Flush();
}

Status PartWriter::Flush() {
  const std::string digest = update::HexLower(update::Sha256::Sum(buf_));
  const std::string rel = dir_ + "/" + name_ + "." + std::to_string(parts_.size()) + "-" + digest.substr(0, 16);
  const std::string path = platform::JoinPath(site_->site(), rel);
  // Must be asked before the write, which would make the answer always true. Clean-up relies on it
  // to spare parts of earlier publications.
  const bool existed = platform::Lstat(path).has_value();
  if (Status st = site_->WriteFile(path, buf_); !st) return st;
  if (!existed && !site_->dryRun()) created_.push_back(path);
  parts_.push_back(update::Part{rel, static_cast<int64_t>(buf_.size()), digest});
  total_ += static_cast<int64_t>(buf_.size());
  buf_.clear();
  return Ok();
}

Result<SourceDigest> StreamSource(const std::string& source, bool gzip, int gzipLevel, PartWriter* sink,
                                  const std::function<void(int64_t read)>& onRead) {
  Result<platform::File> in = platform::File::Open(source, platform::OpenMode::kRead);
  if (!in) return Fail(in.error());
  GzipStream gz(sink);
  if (gzip) {
    if (Status st = gz.Init(gzipLevel); !st) return Fail(st.error());
  }
  update::Sha256 hash;
  SourceDigest out;
  std::string buf(kChunk, '\0');
  for (;;) {
    Result<size_t> n = in->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    const std::string_view chunk(buf.data(), *n);
    // Hashed before compression, so the digest and size describe the file as a launcher has it
    // once unpacked.
    hash.Update(chunk);
    out.size += static_cast<int64_t>(*n);
    if (onRead) onRead(out.size);
    Status st = gzip ? gz.Write(chunk) : sink->Write(chunk);
    if (!st) return Fail(st.error());
  }
  if (gzip) {
    // Pushes out the compressor's remaining data and gzip trailer; after the sink's Finish they
    // would stay in its buffer.
    if (Status st = gz.Finish(); !st) return Fail(st.error());
  }
  if (Status st = sink->Finish(); !st) return Fail(st.error());
  out.sha256 = hash.Finish();
  return out;
}

}  // namespace kelvo::release
