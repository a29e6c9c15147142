#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/error.h"
#include "fs/file.h"
#include "trust/crypto.h"

// Byte streams for hashing and decompressing files with a fixed buffer, and
// a file that one thread reads while another is still appending to it.
namespace kelvo::update {

// Reads up to `n` bytes into `buf`; 0 means the end of the stream.
using ByteSource = std::function<Result<size_t>(void* buf, size_t n)>;

// The rest of an open file, from its current position.
ByteSource FileSource(platform::File* f);

// `source`, with every byte read also written to `copy`: a copy that is
// hashed in the same pass.
ByteSource TeeSource(ByteSource source, platform::File* copy);

// Feeds at most `max` bytes of `source` to `hash` and returns how many
// there were.
Result<int64_t> hashStream(const ByteSource& source, int64_t max, Sha256* hash);

// Copies at most `max` bytes of `in`, from its position, to `out` and
// feeds them to `hash` in the same pass; returns how many there were.
Result<int64_t> CopyHashed(platform::File* in, platform::File* out, int64_t max, Sha256* hash);

// A file being written by one thread and read, behind the writer, by
// another: the reader sees only bytes the writer has reported, waits for
// more, and gets the end of the stream once the writer is done.
class GrowingFile {
 public:
  // Writer: `n` more bytes have been written.
  void Appended(int64_t n);
  // Writer: nothing more comes. When `complete` is false the reader stops
  // with an error instead of reaching the end.
  void Close(bool complete);

  // Reader: a source over `reader`, a second handle on the same file.
  ByteSource Source(platform::File* reader);

 private:
  Result<size_t> Read(platform::File* reader, void* buf, size_t n);

  std::mutex mu_;
  std::condition_variable cv_;
  int64_t written_ = 0;
  int64_t consumed_ = 0;
  bool closed_ = false;
  bool complete_ = false;
};

}  // namespace kelvo::update
