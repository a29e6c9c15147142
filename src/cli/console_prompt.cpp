#include "cli/console_prompt.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "cli/wizard.h"
#include "platform/console.h"
#include "process/elevation.h"
#include "process/process.h"

namespace kelvo::launcher {
namespace {

// The reader over standard input. It is made on the first wait and kept for
// the life of the process: a line typed ahead (or a pipe's next line) that a
// wait has already buffered belongs to the next wait.
struct SharedStdin {
  std::mutex mu;
  LineReader::Source replacement;  // guarded by mu
  std::optional<LineReader> reader;  // guarded by mu
};

SharedStdin& Shared() {
  static SharedStdin shared;
  return shared;
}

}  // namespace

LineReader::LineReader(Source source, size_t bufferSize)
    : source_(std::move(source)), buf_(std::max<size_t>(bufferSize, 1)) {}

bool LineReader::SkipLine() {
  while (true) {
    const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
    const auto stop = buf_.begin() + static_cast<std::ptrdiff_t>(end_);
    if (const auto nl = std::find(begin, stop, '\n'); nl != stop) {
      pos_ = static_cast<size_t>(nl - buf_.begin()) + 1;
      return true;
    }
    // Nothing up to the end of the buffer is kept: the line is discarded.
    pos_ = end_ = 0;
    Result<size_t> got = source_(buf_.data(), buf_.size());
    if (!got || *got == 0) return false;
    end_ = std::min(*got, buf_.size());
  }
}

ScopedStdinSource::ScopedStdinSource(LineReader::Source source) {
  SharedStdin& s = Shared();
  std::lock_guard lock(s.mu);
  saved_ = std::exchange(s.replacement, std::move(source));
}

ScopedStdinSource::~ScopedStdinSource() {
  SharedStdin& s = Shared();
  std::lock_guard lock(s.mu);
  s.replacement = std::move(saved_);
}

void waitEnterOn(const svc::OutputFn& out) {
  out(kEnterPrompt);
  SharedStdin& s = Shared();
  std::lock_guard lock(s.mu);
  if (!s.reader) {
    // Called only while mu is held, so the replacement cannot change under it.
    s.reader.emplace([&s](char* buf, size_t n) -> Result<size_t> {
      if (s.replacement) return s.replacement(buf, n);
      return platform::ReadStdin(buf, n);
    });
  }
  (void)s.reader->SkipLine();
}

void waitEnter() { waitEnterOn(platform::WriteStdout); }

kelvo::Status elevate(const std::string& parameters) {
  Result<std::string> self = platform::CurrentExecutable();
  if (!self) return Fail(self.error());
  return platform::StartElevated(*self, parameters);
}

}  // namespace kelvo::launcher
