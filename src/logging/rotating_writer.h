#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fs/file.h"
#include "logging/output.h"

namespace kelvo::logging {

inline constexpr int64_t kMaxLogSize = 10485760;  // 10 MiB
inline constexpr int kKeepLogs = 5;

// A log file that is moved aside when the next write would make it larger
// than `max` bytes: `path`.1 is the newest old file, `path`.`keep` the
// oldest. A write never splits between two files, and one larger than `max`
// still goes whole into a fresh file. Safe from several threads.
class RotatingWriter : public Writer, public Closer {
 public:
  RotatingWriter(std::string path, int64_t max, int keep);

  WriteResult Write(std::string_view data) override;
  // Closes the file. Later writes fail without touching the files, so a late
  // record cannot set off a rotation after the log was closed.
  kelvo::Status Close() override;

 private:
  friend Result<std::unique_ptr<RotatingWriter>> NewRotatingWriter(const std::string&, int64_t, int);
  kelvo::Status OpenLocked();
  kelvo::Status RotateLocked();

  std::mutex mu_;
  const std::string path_;
  const int64_t max_;
  const int keep_;
  std::optional<platform::File> f_;
  int64_t size_ = 0;
  bool closed_ = false;
};

// Opens (creating with mode 0640 where modes exist, appending) the file at
// `path` and reads its size; `keep` is at least 1.
Result<std::unique_ptr<RotatingWriter>> NewRotatingWriter(const std::string& path, int64_t max, int keep);

}  // namespace kelvo::logging
