#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "setup/install.h"

// Reading the console a line at a time, for the prompt that keeps a window
// opened from the file manager on screen until Enter is pressed.
namespace kelvo::launcher {

// Asks Windows to start this executable elevated ("runas") with
// `parameters`, in its own window; returns once it has started.
kelvo::Status elevate(const std::string& parameters);

// Writes "\nPressione Enter para fechar." and reads standard input up to the
// next line break (or its end). Every call shares one buffered reader.
void waitEnter();

inline constexpr std::string_view kEnterPrompt = "\nPressione Enter para fechar.";
inline constexpr size_t kStdinBufferSize = 4096;

// Reads a byte source through a buffer of its own. Bytes that arrive after a
// line break stay in the buffer for the next line instead of being lost, so
// one reader must serve every read of the same source.
class LineReader {
 public:
  // Reads up to `n` bytes into `buf`; 0 at the end of the input.
  using Source = std::function<Result<size_t>(char* buf, size_t n)>;

  explicit LineReader(Source source, size_t bufferSize = kStdinBufferSize);

  // Consumes the input up to and including the next "\n". False when the
  // input ended or failed first; what was read is dropped either way.
  bool SkipLine();

 private:
  Source source_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// While an object lives, the shared standard-input reader takes its bytes
// from `source` instead of standard input (for tests). Bytes the reader
// already holds stay in it.
class ScopedStdinSource {
 public:
  explicit ScopedStdinSource(LineReader::Source source);
  ~ScopedStdinSource();
  ScopedStdinSource(const ScopedStdinSource&) = delete;
  ScopedStdinSource& operator=(const ScopedStdinSource&) = delete;

 private:
  LineReader::Source saved_;
};

// Writes kEnterPrompt to `out`, then reads standard input up to the next
// line break (or its end) through the one reader that every wait shares.
void waitEnterOn(const svc::OutputFn& out);

}  // namespace kelvo::launcher
