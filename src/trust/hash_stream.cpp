/*
 * Pulls file bytes through a SHA-256 hash with one fixed buffer. Sources nest: in CopyHashed, one
 * pull by hashStream reads the input, writes the copy and then hashes. GrowingFile supplies a
 * source whose reads block until the writer calls Appended or Close, with mu_ guarding the
 * counters and flags they share.
 */
#include "trust/hash_stream.h"

#include <algorithm>
#include <memory>

#include "base/format.h"

namespace kelvo::update {
namespace {

// Reads this large cost little next to hashing them, and the buffer is all
// the memory a file costs, whatever its size.
constexpr size_t kHashBuffer = 64 * 1024;

}  // namespace

ByteSource FileSource(platform::File* f) {
  return [f](void* buf, size_t n) { return f->Read(buf, n); };
}

ByteSource TeeSource(ByteSource source, platform::File* copy) {
  return [source = std::move(source), copy](void* buf, size_t n) -> Result<size_t> {
    Result<size_t> got = source(buf, n);
    if (got && *got > 0) {
      // Written before the bytes are handed on, so a failed write ends the stream and the hash
      // never covers bytes missing from the copy.
      if (Status st = copy->WriteAll(std::string_view(static_cast<const char*>(buf), *got)); !st) {
        return Fail(st.error());
      }
    }
    return got;
  };
}

Result<int64_t> CopyHashed(platform::File* in, platform::File* out, int64_t max, Sha256* hash) {
  return hashStream(TeeSource(FileSource(in), out), max, hash);
}

Result<int64_t> hashStream(const ByteSource& source, int64_t max, Sha256* hash) {
  const auto buf = std::make_unique<char[]>(kHashBuffer);
  int64_t count = 0;
  while (count < max) {
    // Never asks for more than max allows: with max = 100000 the requests are at most 65536 and
    // then 34464 bytes.
    const size_t want = static_cast<size_t>(std::min<int64_t>(max - count, static_cast<int64_t>(kHashBuffer)));
    Result<size_t> n = source(buf.get(), want);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    hash->Update(buf.get(), *n);
    count += static_cast<int64_t>(*n);
  }
  return count;
}

void GrowingFile::Appended(int64_t n) {
  {
    std::lock_guard lock(mu_);
    written_ += n;
  }
  cv_.notify_all();
}

void GrowingFile::Close(bool complete) {
  {
    std::lock_guard lock(mu_);
    // The first Close decides; a later one cannot change the outcome.
    if (closed_) return;
    closed_ = true;
    complete_ = complete;
  }
  cv_.notify_all();
}

ByteSource GrowingFile::Source(platform::File* reader) {
  return [this, reader](void* buf, size_t n) { return Read(reader, buf, n); };
}

Result<size_t> GrowingFile::Read(platform::File* reader, void* buf, size_t n) {
  int64_t ready;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return written_ > consumed_ || closed_; });
    // Checked before the unread bytes, so an abandoned write fails even if some remain.
    if (closed_ && !complete_) return Fail(Errorf("read %s: escrita interrompida", reader->path()));
    ready = written_ - consumed_;
  }
  // Nothing unread after the wait means a complete Close: the end of the stream.
  if (ready == 0) return size_t{0};
  // Reads without the lock, so the writer can keep reporting meanwhile.
  Result<size_t> got = reader->Read(buf, static_cast<size_t>(std::min<int64_t>(ready, static_cast<int64_t>(n))));
  if (!got) return got;
  // The writer reported these bytes after writing them, so they are there.
  if (*got == 0) return Fail(Errorf("read %s: arquivo menor que o escrito", reader->path()));
  std::lock_guard lock(mu_);
  consumed_ += static_cast<int64_t>(*got);
  return got;
}

}  // namespace kelvo::update
