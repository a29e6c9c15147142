#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kelvo::logging {

// The outcome of one write: the bytes written, and the error if the write
// stopped short (a failed write may still have written part of the data).
struct WriteResult {
  size_t n = 0;
  std::optional<Error> err;
};

// Where log records go: one Write per record.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view data) = 0;
};

// Something the process closes when it ends.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual kelvo::Status Close() = 0;
};

}  // namespace kelvo::logging
