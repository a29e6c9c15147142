/*
 * Appends records to a log file and shifts it into numbered old files when the next record would
 * not fit. Write decides under mu_ by comparing size_ plus the record with max_, and calls
 * RotateLocked first if needed. size_ starts from the file's size at opening and is then kept in
 * memory. A failed rotation leaves f_ empty, which makes the next Write try again.
 */
#include "logging/rotating_writer.h"

#include "base/format.h"
#include "platform/sys_error.h"

namespace kelvo::logging {
namespace {

std::string Numbered(const std::string& path, int n) { return Sprintf("%s.%d", path, n); }

const Error ErrClosed = Error::New("log fechado");

}  // namespace

RotatingWriter::RotatingWriter(std::string path, int64_t max, int keep)
    : path_(std::move(path)), max_(max), keep_(keep < 1 ? 1 : keep) {}

Result<std::unique_ptr<RotatingWriter>> NewRotatingWriter(const std::string& path, int64_t max, int keep) {
  auto w = std::make_unique<RotatingWriter>(path, max, keep);
  std::lock_guard lock(w->mu_);
  if (auto r = w->OpenLocked(); !r) return Fail(r.error());
  return w;
}

kelvo::Status RotatingWriter::OpenLocked() {
  auto f = platform::File::Open(path_, platform::OpenMode::kAppend, 0640);
  if (!f) return Fail(f.error());
  auto size = f->Size();
  if (!size) return Fail(size.error());
  f_ = std::move(*f);
  size_ = *size;
  return Ok();
}

kelvo::Status RotatingWriter::RotateLocked() {
  if (f_) {
    (void)f_->Close();
    f_.reset();
  }
  (void)platform::RemoveFile(Numbered(path_, keep_));
  // Goes from the oldest down so that no file lands on one not yet moved: with keep_ at 5, .4
  // becomes .5 first and .1 becomes .2 last.
  for (int n = keep_ - 1; n >= 1; --n) (void)platform::RenameReplace(Numbered(path_, n), Numbered(path_, n + 1));
  if (auto r = platform::RenameReplace(path_, Numbered(path_, 1)); !r && !platform::IsNotExist(r.error())) {
    return r;
  }
  return OpenLocked();
}

WriteResult RotatingWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (closed_) return {0, ErrClosed};
  const auto len = static_cast<int64_t>(data.size());
  // The size_ > 0 test lets an oversized record into an empty file. With a limit of 10 and 5 bytes
  // present, 5 more fit and 6 rotate.
  if (!f_ || (size_ > 0 && size_ + len > max_)) {
    if (auto r = RotateLocked(); !r) return {0, r.error()};
  }
  if (auto r = f_->WriteAll(data); !r) {
    // Appending, so the file's growth is what reached it.
    int64_t written = 0;
    if (auto now = f_->Size(); now && *now > size_) written = *now - size_;
    size_ += written;
    return {static_cast<size_t>(written), r.error()};
  }
  size_ += len;
  return {data.size(), std::nullopt};
}

kelvo::Status RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (!f_) return Ok();
  auto r = f_->Close();
  f_.reset();
  return r;
}

}  // namespace kelvo::logging
