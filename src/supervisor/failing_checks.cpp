/*
 * Counts failed checks in a row, so that a run of them is told once and its end once.
 */
#include "supervisor/failing_checks.h"

namespace kelvo::launcher {

FailingChecks::Report FailingChecks::Note(const Instant& now, bool failed) {
  if (!failed) {
    const bool wasReported = reported_;
    *this = FailingChecks();
    return wasReported ? Report::kRecovered : Report::kNothing;
  }
  if (failures_++ == 0) since_ = now;
  if (reported_) return Report::kNothing;
  // Quiet only while both limits are unmet: a second failure 24 hours after the first is told
  // already.
  if (failures_ < kFailingChecksCount && now.Sub(since_) < kFailingChecksFor) return Report::kNothing;
  reported_ = true;
  return Report::kFailing;
}

}  // namespace kelvo::launcher
