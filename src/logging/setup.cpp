/*
 * Opens a rotating log and makes it, standard error or both the output of the process's default
 * logger. SetupFile picks the writer from whether OpenLog succeeded and whether the run is
 * interactive, then hands back a closer to match. The rotating writer is shared between the logger
 * and that closer.
 */
#include "logging/setup.h"

#include "fs/file.h"
#include "fs/path.h"
#include "logging/logger.h"
#include "logging/rotating_writer.h"

namespace kelvo::logging {
namespace {

// The file first, then standard error; a record the file refused is not
// shown on standard error either, so both always hold the same records.
class FileThenStderr : public Writer {
 public:
  explicit FileThenStderr(std::shared_ptr<Writer> file) : file_(std::move(file)) {}
  WriteResult Write(std::string_view data) override {
    auto r = file_->Write(data);
    if (r.err) return r;
    return StderrWriter()->Write(data);
  }

 private:
  std::shared_ptr<Writer> file_;
};

class NothingToClose : public Closer {
 public:
  kelvo::Status Close() override { return Ok(); }
};

Result<std::shared_ptr<RotatingWriter>> OpenLog(const std::string& folder, const std::string& name) {
  if (auto r = platform::MkdirAll(folder, 0750); !r) return Fail(r.error());
  auto w = NewRotatingWriter(platform::JoinPath(folder, name), kMaxLogSize, kKeepLogs);
  if (!w) return Fail(w.error());
  return std::shared_ptr<RotatingWriter>(std::move(*w));
}

}  // namespace

Result<std::shared_ptr<Closer>> SetupFile(const std::string& folder, const std::string& name, bool interactive,
                                          bool debug) {
  auto file = OpenLog(folder, name);
  if (!file && !interactive) return Fail(file.error());
  std::shared_ptr<Writer> out;
  std::shared_ptr<Closer> closer;
  // Reached without a file only when interactive: otherwise the error has already been returned,
  // with the default logger unchanged.
  if (!file) {
    out = StderrWriter();
    // A real object, so the caller can call Close on the result without a null check.
    closer = std::make_shared<NothingToClose>();
  } else if (interactive) {
    out = std::make_shared<FileThenStderr>(*file);
    closer = *file;
  } else {
    out = *file;
    closer = *file;
  }
  SetDefault(std::make_shared<Logger>(std::move(out), debug ? Level::kDebug : Level::kInfo));
  return closer;
}

}  // namespace kelvo::logging
