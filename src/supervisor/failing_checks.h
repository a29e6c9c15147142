#pragma once

#include <chrono>

#include "base/context.h"
#include "base/instant.h"

namespace kelvo::launcher {

// The Event Log hears of failing update checks once they have failed this
// many times in a row, or for this long since the first of them.
inline constexpr int kFailingChecksCount = 3;
inline constexpr Duration kFailingChecksFor = std::chrono::hours(24);

// The failed checks in a row, for the Event Log: it is told once when they
// have gone on for kFailingChecksCount checks or kFailingChecksFor, and
// once when a check succeeds after that. A pure value; the caller reports.
class FailingChecks {
 public:
  enum class Report { kNothing, kFailing, kRecovered };

  // Notes the outcome of a check finished at `now` and says what the Event
  // Log is to be told.
  Report Note(const Instant& now, bool failed);

 private:
  int failures_ = 0;
  Instant since_;
  bool reported_ = false;
};

}  // namespace kelvo::launcher
