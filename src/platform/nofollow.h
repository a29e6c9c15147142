#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace kelvo::platform {

// A regular file opened for reading by a privileged process in a folder it
// does not fully trust: neither the folder nor the file may be a link or
// any other reparse point, so a planted link never redirects the read. The
// folder stays open (and on Windows cannot be renamed) while the file is.
class NoFollowReader {
 public:
  NoFollowReader();
  NoFollowReader(NoFollowReader&&) noexcept;
  NoFollowReader& operator=(NoFollowReader&&) noexcept;
  ~NoFollowReader();

  // Opens `name`, a plain entry of `folder`. A link, a folder or any other
  // irregular entry is refused with an error naming it.
  static Result<NoFollowReader> Open(const std::string& folder, const std::string& name);

  // The size of the open file, from the handle.
  Result<int64_t> Size();
  // Reads up to n bytes at `offset`; 0 means the end of the file.
  Result<size_t> ReadAt(void* buf, size_t n, int64_t offset);
  const std::string& path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::platform
