/*
 * Splits the writing of a part between the caller and a worker thread through a queue of steps.
 * Piece fills a buffer taken from free_, Flush queues it, and Process hashes it, writes it and
 * puts it back. End queues the last step and waits for result_. The state both threads touch is
 * guarded by mu_.
 */
#include "fetch/part_sink.h"

#include <algorithm>
#include <system_error>

namespace kelvo::update {
namespace {

// Four buffers let the receiver run up to three ahead of the disk; a write
// of a megabyte at a time is also what keeps Linux from throttling the
// writer the way one write of a whole part does.
constexpr size_t kBufferCount = 4;
constexpr size_t kBufferSize = 1 << 20;

}  // namespace

PartSink::PartSink(platform::File* target) : target_(target), buffers_(kBufferCount) {
  for (Buffer& b : buffers_) {
    b.data = std::make_unique<char[]>(kBufferSize);
    free_.push_back(&b);
  }
  try {
    // Started in the body, when every member is already built: hash_ and writeError_ are declared
    // after thread_, so starting it in the initializer list would let Run use them too early.
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: Push does each step on the caller's thread.
  }
}

PartSink::~PartSink() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartSink::Begin(int64_t offset, int64_t size) {
  room_ = size;
  Push({Step::kBegin, offset, nullptr});
}

void PartSink::Piece(std::string_view piece) {
  // Clips to what the part still takes: with 5000 bytes declared and 5001 sent in pieces of 777,
  // the seventh piece holds 339 bytes and 338 are kept.
  piece = piece.substr(0, static_cast<size_t>(std::min<int64_t>(room_, static_cast<int64_t>(piece.size()))));
  room_ -= static_cast<int64_t>(piece.size());
  while (!piece.empty()) {
    if (filling_ == nullptr) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !free_.empty(); });
      filling_ = free_.back();
      free_.pop_back();
      filling_->len = 0;
    }
    const size_t n = std::min(piece.size(), kBufferSize - filling_->len);
    std::copy_n(piece.data(), n, filling_->data.get() + filling_->len);
    filling_->len += n;
    piece.remove_prefix(n);
    if (filling_->len == kBufferSize) Flush();
  }
}

Result<std::string> PartSink::End() {
  if (filling_ != nullptr) Flush();
  Push({Step::kEnd, 0, nullptr});
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return result_.has_value(); });
  Result<std::string> r = std::move(*result_);
  result_.reset();
  return r;
}

void PartSink::Flush() {
  Buffer* b = filling_;
  filling_ = nullptr;
  Push({Step::kData, 0, b});
}

void PartSink::Push(Step step) {
  if (!thread_.joinable()) {
    Process(step);
    return;
  }
  {
    std::lock_guard lock(mu_);
    steps_.push_back(step);
  }
  cv_.notify_all();
}

void PartSink::Run() {
  while (true) {
    Step step;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !steps_.empty(); });
      // Tests the queue, not stopping_, so steps queued before destruction are still carried out.
      if (steps_.empty()) return;
      step = steps_.front();
      steps_.pop_front();
    }
    // Runs outside the lock, because Process takes mu_ itself and the mutex is not recursive.
    Process(step);
  }
}

void PartSink::Process(const Step& step) {
  switch (step.kind) {
    case Step::kBegin:
      (void)hash_.Finish();
      writeError_.reset();
      if (Status st = target_->Seek(step.offset); !st) writeError_ = st.error();
      return;
    case Step::kData: {
      const std::string_view bytes(step.buf->data.get(), step.buf->len);
      hash_.Update(bytes);
      if (!writeError_) {
        if (Status st = target_->WriteAll(bytes); !st) writeError_ = st.error();
      }
      {
        // The buffer goes back even after a failed write; otherwise Piece would wait forever once
        // all four were used.
        std::lock_guard lock(mu_);
        free_.push_back(step.buf);
      }
      cv_.notify_all();
      return;
    }
    case Step::kEnd: {
      Result<std::string> r = HexLower(hash_.Finish());
      // The digest covers the bytes received, written or not, so a write error has to replace it.
      if (writeError_) r = Fail(*writeError_);
      {
        std::lock_guard lock(mu_);
        result_ = std::move(r);
      }
      cv_.notify_all();
      return;
    }
  }
}

}  // namespace kelvo::update
