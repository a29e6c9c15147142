#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "fs/file.h"
#include "trust/crypto.h"

namespace kelvo::update {

// Carries a part's bytes from the thread that receives them to its place in
// a file. The receiving thread only copies each piece into a buffer; a
// thread of the sink's own hashes the buffers and writes them in order, so
// hashing never holds up the socket, and the few buffers are all the memory
// a part costs, whatever its size. Nothing checks the bytes here: the
// caller compares the digest and treats the written range as unverified
// until it matches. One part at a time; Begin, Piece and End are called
// from one thread at a time.
class PartSink {
 public:
  explicit PartSink(platform::File* target);
  ~PartSink();
  PartSink(const PartSink&) = delete;
  PartSink& operator=(const PartSink&) = delete;

  // Starts a part whose bytes go to the file from `offset` on. Bytes past
  // `size` are counted but never written, so a body longer than declared
  // cannot spill into the next part's place.
  void Begin(int64_t offset, int64_t size);
  // The next piece of the current part.
  void Piece(std::string_view piece);
  // Waits until the part's bytes are written; their SHA-256 in lower-case
  // hex, or the first write error.
  Result<std::string> End();

 private:
  struct Buffer {
    std::unique_ptr<char[]> data;
    size_t len = 0;
  };
  // One step for the sink's thread, in order.
  struct Step {
    enum Kind { kBegin, kData, kEnd } kind;
    int64_t offset = 0;
    Buffer* buf = nullptr;
  };

  void Push(Step step);
  void Process(const Step& step);
  void Run();
  void Flush();

  platform::File* target_;
  std::vector<Buffer> buffers_;
  // Receiving side: the buffer being filled and what the part still takes.
  Buffer* filling_ = nullptr;
  int64_t room_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Step> steps_;
  std::vector<Buffer*> free_;
  bool stopping_ = false;
  std::optional<Result<std::string>> result_;
  std::thread thread_;

  // The sink thread's own.
  Sha256 hash_;
  std::optional<Error> writeError_;
};

}  // namespace kelvo::update
