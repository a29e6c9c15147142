/*
 * Replays timed check outcomes and compares the report after every step. The cases cover both
 * limits, the reset on a success and the single telling of a failure and of a recovery.
 */
#include "supervisor/failing_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;
using R = FailingChecks::Report;

// A run of check outcomes, each at its time since the first, and what the
// Event Log is told after each one.
TEST(FailingChecks, ToldOnceAfterThreeInARowOrADayAndOnceWhenTheyRecover) {
  // `at` counts from the start of the case, not from the step before.
  struct Step {
    Duration at;
    bool failed;
    R told;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In "and the day again" the run restarts at 24 h, so 47 h is its second failure after only 23
  // h. In "recovered once, then told again" it restarts at 27 h, and 51 h completes the day.
  const Case cases[] = {
      {"three in a row", {{0s, true, R::kNothing}, {1min, true, R::kNothing}, {2min, true, R::kFailing}}},
      {"two a day apart",
       {{0s, true, R::kNothing}, {24h, true, R::kFailing}, {25h, true, R::kNothing}, {26h, true, R::kNothing}}},
      {"a second short of a day", {{0s, true, R::kNothing}, {24h - 1s, true, R::kNothing}}},
      {"the day counts from the first failure, not the last",
       {{0s, true, R::kNothing}, {23h, true, R::kNothing}, {24h, true, R::kFailing}}},
      {"a success starts the count again",
       {{0s, true, R::kNothing}, {1min, true, R::kNothing}, {2min, false, R::kNothing}, {3min, true, R::kNothing},
        {4min, true, R::kNothing}, {5min, true, R::kFailing}}},
      {"and the day again",
       {{0s, true, R::kNothing}, {1h, false, R::kNothing}, {24h, true, R::kNothing}, {47h, true, R::kNothing}}},
      {"recovered once, then told again",
       {{0s, true, R::kNothing}, {24h, true, R::kFailing}, {25h, false, R::kRecovered}, {26h, false, R::kNothing},
        {27h, true, R::kNothing}, {51h, true, R::kFailing}}},
      {"successes alone say nothing", {{0s, false, R::kNothing}, {1h, false, R::kNothing}}},
  };
  // Only differences between times matter to the outcome, so this value has no bearing on it.
  const Instant start = Instant::FromUnix(1797000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new value for each case, so no run of failures carries over.
    FailingChecks checks;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(checks.Note(start.Add(s.at), s.failed), s.told) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace kelvo::launcher
