#include <time.h>

#include <gtest/gtest.h>

#include "launcher/supervisor/schedule.h"
#include "support/scoped_env.h"

namespace kelvo::launcher {
namespace {

// Daylight-saving nights, with a rule-based zone that needs no database.
class NightlyDst : public ::testing::Test {
 protected:
  NightlyDst() : tz_("TZ", "EST5EDT,M3.2.0,M11.1.0") { tzset(); }
  struct TzSync {
    ~TzSync() { tzset(); }
  } sync_;
  testutil::ScopedEnv tz_;
};

TEST_F(NightlyDst, InstantsOnClockChangeNights) {
  struct Case {
    const char* t;
    const char* next;
  };
  // Offset of the empty id: 61 min after 02:00.
  const Case cases[] = {
      // 02:00 does not exist on the spring-forward night: the day's 02:00
      // resolves an hour on and the offset is added to it.
      {"2026-03-08T01:00:00-05:00", "2026-03-08T04:01:00-04:00"},
      {"2026-03-07T12:00:00-05:00", "2026-03-08T04:01:00-04:00"},
      // 02:00 exists once on the fall-back night (after 01:59 EDT comes 01:00 EST).
      {"2026-11-01T00:30:00-04:00", "2026-11-01T03:01:00-05:00"},
      {"2026-10-31T23:00:00-04:00", "2026-11-01T03:01:00-05:00"},
  };
  for (const Case& c : cases) {
    const Instant t = ParseRFC3339(c.t).value();
    EXPECT_EQ(FormatRFC3339(nextNightly(t, "").Local()), c.next) << c.t;
  }
}

}  // namespace
}  // namespace kelvo::launcher
